// @vitest-environment jsdom
import '../../testing/page';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useState, useSyncExternalStore } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createContentStore, type ContentStore } from '../../content/store';
import { I18nProvider } from '../../i18n';
import { installFakeBridge, type FakeBridge } from '../../testing/fakeBridge';
import AdminPanel from './AdminPanel';

const session = { authToken: 'tok', account: { uid: 1, username: 'admin', email: null, donateCoin: 0 }, remembered: false, loggedInAt: '2026-01-01T00:00:00.000Z' };
const auth = { authToken: 'tok', accountUsername: 'admin' };

const slide = (id: string, orderIndex: number, title: string) => ({
  id,
  imageKey: 'tobbin-clan',
  imagePath: null,
  legacyCopyKey: null,
  titles: { en: title },
  descriptions: {},
  orderIndex,
  isActive: true,
});
const menuItem = (id: string, orderIndex: number, label: string) => ({ id, iconKey: 'globe', labelTranslations: { en: label }, href: `https://x.test/${id}`, orderIndex, isActive: true });

let bridge: FakeBridge;
let slides: ReturnType<typeof slide>[];
beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  bridge = installFakeBridge();
  slides = [slide('first', 0, 'First'), slide('second', 1, 'Second'), slide('third', 2, 'Third')];
  bridge.script('get_launcher_admin_access', { resolve: { canManageLauncherContent: true, qualifyingCharacterCount: 2 } });
  bridge.script('get_admin_launcher_slides', () => slides);
  bridge.script('get_admin_launcher_news', { resolve: [] });
  bridge.script('get_admin_launcher_header_menu', { resolve: [menuItem('h1', 0, 'Home'), menuItem('h2', 1, 'Shop')] });
  bridge.script('get_admin_launcher_floating_menu', { resolve: [menuItem('f1', 0, 'Discord')] });
  bridge.script('get_launcher_slides', () => slides);
});
afterEach(() => {
  cleanup();
  bridge.uninstall();
  vi.restoreAllMocks();
});

let setOpen: (open: boolean) => void;
async function renderPanel(): Promise<ContentStore> {
  const store = createContentStore();
  store.attach();
  await store.setSession(session);
  function Host() {
    const admin = useSyncExternalStore(store.admin.subscribe, store.admin.get);
    const [open, setIsOpen] = useState(true);
    setOpen = (value) => act(() => setIsOpen(value));
    return (
      <I18nProvider language="en">
        <AdminPanel
          isOpen={open}
          language="en"
          slides={admin.slides}
          floatingMenuItems={admin.floatingMenu}
          headerMenuItems={admin.headerMenu}
          newsItems={admin.news}
          qualifyingCharacterCount={admin.access?.qualifyingCharacterCount ?? 0}
          isBusy={admin.busy}
          error={admin.error}
          onClose={() => setIsOpen(false)}
          {...store.operations}
        />
      </I18nProvider>
    );
  }
  render(<Host />);
  await screen.findByTestId('admin-panel');
  return store;
}

const payloads = (name: string) => bridge.calls.filter((c) => c.name === name).map((c) => (c.args as { payload: unknown }).payload);
const selected = () => screen.getAllByTestId('admin-list-entry').filter((e) => e.getAttribute('aria-pressed') === 'true').map((e) => e.dataset.id);
const titleEn = () => (screen.getByTestId('admin-slide-title-en') as HTMLInputElement).value;
const idle = () => waitFor(() => expect(screen.getByTestId('admin-save').textContent).not.toBe('Saving...'));

describe('AdminPanel slides', () => {
  it('selects the first slide, and shows the builder access and the section texts', async () => {
    await renderPanel();
    expect(selected()).toEqual(['first']);
    expect(titleEn()).toBe('First');
    expect(screen.getByTestId('admin-caption').textContent).toBe('Edit selected slide');
    expect(screen.getByTestId('admin-builder-access').textContent).toBe('2 qualifying builder character(s) detected.');
    expect(screen.getAllByTestId('admin-list-entry')[1].textContent).toContain('#2 • Visible');
    expect(screen.getByRole('dialog', { name: 'Hero slider admin' })).toBeTruthy();
  });

  it('moving the second slide up sends second, first, third and keeps it selected', async () => {
    await renderPanel();
    fireEvent.click(screen.getAllByTestId('admin-list-entry')[1]);
    bridge.script('reorder_admin_launcher_slides', () => {
      slides = [slide('second', 0, 'Second'), slide('first', 1, 'First'), slide('third', 2, 'Third')];
      return slides;
    });
    fireEvent.click(screen.getByTestId('admin-move-up'));
    await idle();
    expect(payloads('reorder_admin_launcher_slides')).toEqual([{ auth, slideIds: ['second', 'first', 'third'] }]);
    await waitFor(() => expect(selected()).toEqual(['second']));
    expect((screen.getByTestId('admin-move-up') as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByTestId('admin-move-down') as HTMLButtonElement).disabled).toBe(false);
  });

  it('an unsaved title gives way to the stored one after a move reloads the list', async () => {
    await renderPanel();
    fireEvent.change(screen.getByTestId('admin-slide-title-en'), { target: { value: 'Edited' } });
    bridge.script('reorder_admin_launcher_slides', { resolve: [] });
    fireEvent.click(screen.getByTestId('admin-move-down'));
    await idle();
    await waitFor(() => expect(titleEn()).toBe('First'));
  });

  it('delete acts at once and then selects the first of the reloaded list', async () => {
    await renderPanel();
    fireEvent.click(screen.getAllByTestId('admin-list-entry')[1]);
    bridge.script('delete_admin_launcher_slide', () => {
      slides = slides.filter((s) => s.id !== 'second');
      return { deleted: true };
    });
    fireEvent.click(screen.getByTestId('admin-delete'));
    await idle();
    expect(payloads('delete_admin_launcher_slide')).toEqual([{ auth, slideId: 'second' }]);
    await waitFor(() => expect(selected()).toEqual(['first']));
  });

  it('a create whose reload failed leaves creating mode, so a second save updates instead of duplicating', async () => {
    await renderPanel();
    fireEvent.click(screen.getByTestId('admin-new'));
    expect(screen.getByTestId('admin-caption').textContent).toBe('Create a new slide');
    expect(selected()).toEqual([]);
    expect(screen.queryByTestId('admin-delete')).toBeNull();
    fireEvent.change(screen.getByTestId('admin-slide-title-en'), { target: { value: ' Fresh ' } });
    bridge.script('create_admin_launcher_slide', () => {
      slides = [...slides, slide('fresh', 3, 'Fresh')];
      return slides[3];
    });
    bridge.script('get_admin_launcher_slides', { reject: { code: 'SECURITY_API_HTTP_ERROR', message: 'The reload failed.' } });
    fireEvent.click(screen.getByTestId('admin-save'));
    await idle();
    expect(payloads('create_admin_launcher_slide')).toEqual([
      { auth, slide: { imageKey: 'nerrow-stronghold', imagePath: null, legacyCopyKey: 'nerrow-stronghold', titles: { en: 'Fresh' }, descriptions: {}, isActive: true } },
    ]);
    expect((await screen.findByTestId('admin-error')).textContent).toBe('The reload failed.');
    // The form leaves creating mode on a render of its own, after the error.
    await waitFor(() => expect(screen.getByTestId('admin-caption').textContent).toBe('Edit selected slide'));
    fireEvent.click(screen.getByTestId('admin-save'));
    await idle();
    expect(payloads('create_admin_launcher_slide')).toHaveLength(1);
    expect(payloads('update_admin_launcher_slide')).toHaveLength(1);
  });

  it('after a save the form shows the stored version', async () => {
    await renderPanel();
    fireEvent.change(screen.getByTestId('admin-slide-title-en'), { target: { value: '  Renamed  ' } });
    bridge.script('update_admin_launcher_slide', () => {
      slides = [slide('first', 0, 'Renamed (stored)'), ...slides.slice(1)];
      return slides[0];
    });
    fireEvent.click(screen.getByTestId('admin-save'));
    await idle();
    expect(payloads('update_admin_launcher_slide')).toEqual([
      { auth, slideId: 'first', slide: { imageKey: 'tobbin-clan', imagePath: null, legacyCopyKey: null, titles: { en: 'Renamed' }, descriptions: {}, isActive: true } },
    ]);
    await waitFor(() => expect(titleEn()).toBe('Renamed (stored)'));
  });

  it('a refused save shows the service message and keeps the form', async () => {
    await renderPanel();
    fireEvent.change(screen.getByTestId('admin-slide-title-en'), { target: { value: 'Mine' } });
    bridge.script('update_admin_launcher_slide', { reject: { code: 'CONTENT_REFUSED', message: 'The title is taken.' } });
    fireEvent.click(screen.getByTestId('admin-save'));
    expect((await screen.findByTestId('admin-error')).textContent).toBe('The title is taken.');
    expect(titleEn()).toBe('Mine');
    await waitFor(() => expect(bridge.calls.find((c) => c.name === 'report_frontend_error')?.args).toMatchObject({ message: 'The title is taken.', source: 'unhandledrejection' }));
  });

  it('an empty list saves nothing until New slide is pressed', async () => {
    slides = [];
    await renderPanel();
    fireEvent.click(screen.getByTestId('admin-save'));
    await idle();
    expect(bridge.names().filter((n) => n.startsWith('create_') || n.startsWith('update_'))).toEqual([]);
  });

  it.each([
    ['a cancel changes nothing', null, null],
    ['an upload sets the image', { imageKey: 'upload-1', imagePath: 'http://127.0.0.1/media/u.png' }, 'http://127.0.0.1/media/u.png'],
  ])('Browse image: %s', async (_name, upload, path) => {
    await renderPanel();
    bridge.script('pick_launcher_slide_image', { resolve: upload ? '/pics/u.png' : null });
    bridge.script('upload_admin_launcher_slide_asset', { resolve: upload });
    fireEvent.click(screen.getByTestId('admin-browse-image'));
    await waitFor(() => expect(screen.getByTestId('admin-browse-image').textContent).toBe('Browse image'));
    expect(bridge.names().filter((n) => n === 'upload_admin_launcher_slide_asset')).toHaveLength(upload ? 1 : 0);
    expect((screen.getByAltText('Selected slide preview') as HTMLImageElement).src).toContain(path ?? 'tobbin-clan');
    expect(screen.queryByTestId('admin-revert-image') !== null).toBe(path !== null);
  });

  it('a failed upload changes nothing and shows its message', async () => {
    await renderPanel();
    bridge.script('pick_launcher_slide_image', { resolve: '/pics/u.txt' });
    bridge.script('upload_admin_launcher_slide_asset', { reject: { code: 'IMAGE_UPLOAD_INVALID_TYPE', message: 'The selected file must be a supported image.' } });
    fireEvent.click(screen.getByTestId('admin-browse-image'));
    expect((await screen.findByTestId('admin-error')).textContent).toBe('The selected file must be a supported image.');
    expect((screen.getByAltText('Selected slide preview') as HTMLImageElement).src).toContain('tobbin-clan');
  });

  it('closing restores the page scrolling', async () => {
    document.body.style.overflow = 'auto';
    await renderPanel();
    expect(document.body.style.overflow).toBe('hidden');
    setOpen(false);
    await waitFor(() => expect(screen.queryByTestId('admin-panel')).toBeNull());
    expect(document.body.style.overflow).toBe('auto');
  });
});

describe('AdminPanel sections', () => {
  it('the header working copy is lost by leaving its section; slides keep theirs across news', async () => {
    await renderPanel();
    fireEvent.change(screen.getByTestId('admin-slide-title-en'), { target: { value: 'Unsaved slide' } });
    fireEvent.click(screen.getByTestId('admin-section-news'));
    fireEvent.click(screen.getByTestId('admin-section-slides'));
    expect(titleEn()).toBe('Unsaved slide');

    fireEvent.click(screen.getByTestId('admin-section-header'));
    expect((screen.getByTestId('admin-new') as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByTestId('admin-new').textContent).toBe('Managed in editor');
    const href = () => (screen.getByTestId('admin-menu-href') as HTMLInputElement).value;
    expect(href()).toBe('https://x.test/h1');
    fireEvent.change(screen.getByTestId('admin-menu-href'), { target: { value: '/changed' } });
    fireEvent.click(screen.getByTestId('admin-section-floating'));
    fireEvent.click(screen.getByTestId('admin-section-header'));
    expect(href()).toBe('https://x.test/h1');
  });

  it('a new floating item sends its trimmed labels and the chosen icon', async () => {
    await renderPanel();
    fireEvent.click(screen.getByTestId('admin-section-floating'));
    const editor = screen.getByTestId('admin-floating-editor');
    fireEvent.click(within(editor).getByTestId('admin-editor-new'));
    expect(screen.getByTestId('admin-save').textContent).toBe('Create floating item');
    fireEvent.change(screen.getByTestId('admin-floating-icon'), { target: { value: 'discord' } });
    fireEvent.change(screen.getByTestId('admin-menu-href'), { target: { value: '  https://x.test/portal ' } });
    fireEvent.change(screen.getByTestId('admin-menu-label-en'), { target: { value: '  Portal  ' } });
    bridge.script('create_admin_launcher_floating_menu_item', { resolve: menuItem('f9', 1, 'Portal') });
    fireEvent.click(screen.getByTestId('admin-save'));
    await idle();
    expect(payloads('create_admin_launcher_floating_menu_item')).toEqual([
      { auth, item: { iconKey: 'discord', href: 'https://x.test/portal', isActive: true, labelTranslations: { en: 'Portal' } } },
    ]);
  });

  it.each([
    [0, 'No qualifying builder character detected.'],
    [3, '3 qualifying builder character(s) detected.'],
  ])('builder access for %i characters', async (count, text) => {
    bridge.script('get_launcher_admin_access', { resolve: { canManageLauncherContent: true, qualifyingCharacterCount: count } });
    await renderPanel();
    expect(screen.getByTestId('admin-builder-access').textContent).toBe(text);
  });
});
