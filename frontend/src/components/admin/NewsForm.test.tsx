// @vitest-environment jsdom
import '../../testing/page';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { I18nProvider } from '../../i18n';
import { defaultNews, newsRecord, type NewsMutationInput } from './adminForms';
import { NewsForm } from './NewsForm';
import { RichTextEditor, TABLE_BUTTONS } from './RichTextEditor';

afterEach(cleanup);

// jsdom lays nothing out; Quill asks a range where it is to scroll the cursor into view.
Range.prototype.getBoundingClientRect ??= () => new DOMRect(0, 0, 0, 0);
Range.prototype.getClientRects ??= () => [] as unknown as DOMRectList;

const footer = { creating: true, hasSelection: false, isFirst: false, isLast: false, onMove: () => undefined, onDelete: () => undefined };

function renderForm(initial: Partial<NewsMutationInput> = {}, language: 'en' | 'fr' = 'en') {
  const saved: NewsMutationInput[] = [];
  const insert = vi.fn(() => Promise.resolve<string | null>(null));
  function Host() {
    const [w, setW] = useState<NewsMutationInput>({ ...defaultNews(new Date('2026-01-15T10:05:00.000Z')), ...initial });
    return (
      <I18nProvider language={language}>
        <NewsForm
          working={w}
          language={language}
          isBusy={false}
          uploading={false}
          inlineUploading={false}
          footer={footer}
          onChange={(update) => setW(update)}
          onBrowse={() => undefined}
          onInsertImage={insert}
          onSave={() => saved.push(newsRecord(w))}
        />
      </I18nProvider>
    );
  }
  render(<Host />);
  const save = () => {
    fireEvent.submit(screen.getByTestId('admin-news-form'));
    return saved.at(-1)!;
  };
  return { save, insert };
}

const type = (testId: string, value: string) => fireEvent.change(screen.getByTestId(testId), { target: { value } });

describe('NewsForm', () => {
  it('the slug follows the page language title until it is edited by hand, and again once cleared', () => {
    const { save } = renderForm({}, 'fr');
    type('admin-news-title-en', 'Winter Event');
    expect(save().slug).toBe('winter-event');
    type('admin-news-title-fr', 'Été 2025');
    expect(save().slug).toBe('ete-2025');
    type('admin-news-slug', 'Hello World!');
    expect(save().slug).toBe('hello-world');
    type('admin-news-title-fr', 'Autre titre');
    expect(save().slug).toBe('hello-world');
    type('admin-news-slug', '');
    type('admin-news-title-fr', 'Autre titre!');
    expect(save().slug).toBe('autre-titre');
  });

  it('the date pickers show local time and store UTC; Published at cannot be cleared, Expires at can', () => {
    const { save } = renderForm({ expiresAt: '2026-02-01T00:00:00.000Z' });
    expect((screen.getByTestId('admin-news-published') as HTMLInputElement).value).toBe('2026-01-15T11:05');
    expect((screen.getByTestId('admin-news-expires') as HTMLInputElement).value).toBe('2026-02-01T01:00');
    type('admin-news-published', '2026-07-02T00:30');
    expect(save().publishedAt).toBe('2026-07-01T22:30:00.000Z');
    type('admin-news-published', '');
    expect(save().publishedAt).toBe('2026-07-01T22:30:00.000Z');
    type('admin-news-expires', '');
    expect(save().expiresAt).toBeNull();
  });

  it('saves the record as the service takes it', () => {
    const { save } = renderForm();
    type('admin-news-category', 'event');
    type('admin-news-severity', 'critical');
    type('admin-news-cta-url', ' https://x.test/signup ');
    type('admin-news-author', ' Crew ');
    expect(save()).toEqual({
      ...defaultNews(new Date('2026-01-15T10:05:00.000Z')),
      category: 'event',
      severity: 'critical',
      ctaUrl: 'https://x.test/signup',
      authorLabel: 'Crew',
    });
    expect(within(screen.getByTestId('admin-news-preview')).getByText('Critical')).toBeTruthy();
    expect(screen.getByRole('textbox', { name: 'Title (EN)' })).toBeTruthy();
  });
});

describe('RichTextEditor', () => {
  function renderEditor(value: string, onInsertImage?: () => Promise<string | null>) {
    const changes: string[] = [];
    const view = render(<RichTextEditor label="Body (EN)" value={value} placeholder="Write" onChange={(html) => changes.push(html)} onInsertImage={onInsertImage} />);
    const toolbar = view.container.querySelector('.ql-toolbar') as HTMLElement;
    const editor = view.container.querySelector('.ql-editor') as HTMLElement;
    return { view, changes, toolbar, editor };
  }

  it('names every toolbar control and dresses the eight table buttons', () => {
    const { toolbar } = renderEditor('');
    for (const control of toolbar.querySelectorAll('button, .ql-picker-label')) {
      expect(control.getAttribute('aria-label'), control.outerHTML).toBeTruthy();
    }
    for (const [action, label, title] of TABLE_BUTTONS) {
      const button = toolbar.querySelector(`button.ql-${action}`) as HTMLButtonElement;
      expect(button.classList.contains('ql-premium-action')).toBe(true);
      expect([button.dataset.label, button.title, button.getAttribute('aria-label')]).toEqual([label, title, title]);
      expect(button.disabled).toBe(action !== 'insertTable');
      expect(button.classList.contains('ql-premium-action--disabled')).toBe(action !== 'insertTable');
    }
  });

  it('shows plain text as lines and a new HTML value in place of the old', () => {
    // Quill keeps no line break inside a paragraph: each becomes a line of its own.
    const { view, editor } = renderEditor('a\nb\n\nc');
    expect(editor.innerHTML).toBe('<p>a</p><p>b</p><p>c</p>');
    view.rerender(<RichTextEditor label="Body (EN)" value="<p><strong>bold</strong></p>" placeholder="Write" onChange={() => undefined} />);
    expect(editor.innerHTML).toBe('<p><strong>bold</strong></p>');
  });

  it('a table inserted at the cursor enables the row and column actions, and an empty editor hands out ""', async () => {
    const { toolbar, editor, changes } = renderEditor('<p>x</p>');
    act(() => (toolbar.querySelector('button.ql-insertTable') as HTMLButtonElement).click());
    expect(editor.querySelectorAll('table tr')).toHaveLength(3);
    expect(editor.querySelectorAll('table tr:first-child td')).toHaveLength(3);
    await waitFor(() => expect((toolbar.querySelector('button.ql-deleteRow') as HTMLButtonElement).disabled).toBe(false));
    expect(changes.at(-1)).toContain('<table>');
    act(() => (toolbar.querySelector('button.ql-deleteTable') as HTMLButtonElement).click());
    expect(editor.querySelector('table')).toBeNull();
  });

  it('an inline image in an empty body comes first, then an empty line', async () => {
    const insert = vi.fn(() => Promise.resolve<string | null>('http://127.0.0.1/media/inline.png'));
    const { toolbar, editor, changes } = renderEditor('', insert);
    await act(async () => (toolbar.querySelector('button.ql-image') as HTMLButtonElement).click());
    expect(insert).toHaveBeenCalledTimes(1);
    await waitFor(() => expect(editor.querySelector('img')?.getAttribute('src')).toBe('http://127.0.0.1/media/inline.png'));
    expect(editor.firstElementChild!.firstElementChild!.tagName).toBe('IMG');
    expect(changes.at(-1)).toMatch(/^<p><img src="http:\/\/127\.0\.0\.1\/media\/inline\.png" alt="Article image"><\/p><p><br><\/p>/);
  });

  it('an inline image lands even though the editor is read-only while it uploads', async () => {
    let changes: string[] = [];
    function Host() {
      const [uploading, setUploading] = useState(false);
      return (
        <RichTextEditor
          label="Body (EN)"
          value=""
          placeholder="Write"
          disabled={uploading}
          onChange={(html) => (changes = [...changes, html])}
          onInsertImage={async () => {
            setUploading(true);
            try {
              await new Promise((resolve) => setTimeout(resolve, 20));
              return 'http://127.0.0.1/media/late.png';
            } finally {
              setUploading(false);
            }
          }}
        />
      );
    }
    const view = render(<Host />);
    await act(async () => (view.container.querySelector('button.ql-image') as HTMLButtonElement).click());
    await waitFor(() => expect(changes.at(-1)).toContain('late.png'));
    // The upload's end re-renders the editor as editable after the image
    // is in, on a render of its own.
    await waitFor(() => expect(view.container.querySelector('.launcher-rich-editor--disabled')).toBeNull());
  });
});
