// The article body editor: Quill with its snow theme and its table module,
// a toolbar with eight table actions, and inline images uploaded through the
// administration's image operation. The editor is made once per mount; the
// stored body comes in as HTML (plain text becomes paragraphs) and goes out
// as the editor's HTML, an empty editor as "".
import Quill, { type Range } from 'quill';
import { useEffect, useRef } from 'react';
import { editorHtmlIn, editorHtmlOut, sameEditorContent } from './adminForms';

export interface RichTextEditorProps {
  value: string;
  placeholder: string;
  disabled?: boolean;
  label: string;
  onChange(html: string): void;
  onInsertImage?(): Promise<string | null | undefined>;
}

export const INLINE_IMAGE_ALT = 'Article image';

type TableAction = 'insertRowAbove' | 'insertRowBelow' | 'insertColumnLeft' | 'insertColumnRight' | 'deleteRow' | 'deleteColumn' | 'deleteTable';

export const TABLE_BUTTONS: ReadonlyArray<readonly ['insertTable' | TableAction, string, string]> = [
  ['insertTable', 'Table', 'Insert a 3 x 3 table'],
  ['insertRowAbove', 'Row +', 'Insert row above'],
  ['insertRowBelow', 'Row -', 'Insert row below'],
  ['insertColumnLeft', 'Col +', 'Insert column left'],
  ['insertColumnRight', 'Col -', 'Insert column right'],
  ['deleteRow', 'Row x', 'Delete current row'],
  ['deleteColumn', 'Col x', 'Delete current column'],
  ['deleteTable', 'Table x', 'Delete current table'],
];

const TOOLBAR = [
  [{ header: [1, 2, 3, false] }, { size: ['small', false, 'large', 'huge'] }],
  ['bold', 'italic', 'underline', 'strike'],
  [{ script: 'super' }, { script: 'sub' }],
  [{ color: [] }, { background: [] }],
  [{ list: 'ordered' }, { list: 'bullet' }, { list: 'check' }],
  [{ indent: '-1' }, { indent: '+1' }, { align: [] }],
  ['blockquote', 'code-block'],
  ['link', 'image'],
  ['insertTable', 'insertRowAbove', 'insertRowBelow'],
  ['insertColumnLeft', 'insertColumnRight'],
  ['deleteRow', 'deleteColumn', 'deleteTable'],
  ['clean'],
];

// Names for the controls Quill draws without one a reader could use.
const PICKER_NAMES: Record<string, string> = {
  header: 'Heading',
  size: 'Text size',
  color: 'Text colour',
  background: 'Background colour',
  align: 'Alignment',
};
const BUTTON_NAMES: Record<string, string> = {
  bold: 'Bold',
  italic: 'Italic',
  underline: 'Underline',
  strike: 'Strikethrough',
  'script: super': 'Superscript',
  'script: sub': 'Subscript',
  'list: ordered': 'Numbered list',
  'list: bullet': 'Bulleted list',
  'list: check': 'Checklist',
  'indent: -1': 'Outdent',
  'indent: +1': 'Indent',
  blockquote: 'Quote',
  'code-block': 'Code block',
  link: 'Link',
  image: 'Insert image',
  clean: 'Clear formatting',
};

interface TableModule {
  insertTable(rows: number, columns: number): void;
  getTable(range?: Range | null): [unknown, unknown, unknown, number];
  [action: string]: unknown;
}

function nameToolbar(toolbar: HTMLElement) {
  for (const button of toolbar.querySelectorAll<HTMLButtonElement>('button')) {
    const name = BUTTON_NAMES[button.getAttribute('aria-label') ?? ''];
    if (name) {
      button.setAttribute('aria-label', name);
      button.title = name;
    }
  }
  for (const picker of toolbar.querySelectorAll<HTMLElement>('.ql-picker')) {
    const format = [...picker.classList].find((c) => c.startsWith('ql-') && c !== 'ql-picker')?.slice(3) ?? '';
    const name = PICKER_NAMES[format] ?? format;
    picker.querySelector('.ql-picker-label')?.setAttribute('aria-label', name);
    for (const item of picker.querySelectorAll<HTMLElement>('.ql-picker-item')) {
      item.setAttribute('aria-label', `${name}: ${item.dataset.value ?? 'normal'}`);
    }
  }
  for (const [action, label, title] of TABLE_BUTTONS) {
    const button = toolbar.querySelector<HTMLButtonElement>(`button.ql-${action}`);
    if (!button) continue;
    button.classList.add('ql-premium-action');
    button.dataset.label = label;
    button.title = title;
    button.setAttribute('aria-label', title);
  }
}

export function RichTextEditor(props: RichTextEditorProps) {
  const wrapperRef = useRef<HTMLDivElement | null>(null);
  const hostRef = useRef<HTMLDivElement | null>(null);
  const quillRef = useRef<Quill | null>(null);
  const latest = useRef(props);
  latest.current = props;
  const lastRange = useRef<Range | null>(null);
  const inserting = useRef(false);
  const pendingCursor = useRef<number | null>(null);

  useEffect(() => {
    const host = hostRef.current;
    const wrapper = wrapperRef.current;
    if (!host || !wrapper) return;
    const editorRoot = document.createElement('div');
    host.appendChild(editorRoot);
    const table = () => quill.getModule('table') as TableModule;
    // Back to the cursor's last known place, should a press or a read-only
    // spell have taken the selection away.
    const atCursor = () => {
      const range = quill.getSelection() ?? lastRange.current;
      if (range) quill.setSelection(range.index, range.length, Quill.sources.SILENT);
      else quill.focus();
    };
    const handlers: Record<string, (this: unknown) => void> = {
      insertTable: () => {
        atCursor();
        table().insertTable(3, 3);
      },
      image: () => void insertImage(),
    };
    for (const [action] of TABLE_BUTTONS.slice(1)) {
      handlers[action] = () => {
        atCursor();
        const module = table();
        (module[action] as () => void).call(module);
      };
    }
    const quill = new Quill(editorRoot, {
      theme: 'snow',
      placeholder: latest.current.placeholder,
      modules: { table: true, toolbar: { container: TOOLBAR, handlers } },
    });
    quillRef.current = quill;
    const toolbar = (quill.getModule('toolbar') as { container: HTMLElement }).container;
    nameToolbar(toolbar);
    quill.root.setAttribute('aria-label', latest.current.label);
    quill.root.setAttribute('role', 'textbox');
    quill.root.setAttribute('aria-multiline', 'true');

    // The row and column actions act on the table at the cursor only.
    const updateTableButtons = () => {
      const range = quill.getSelection() ?? lastRange.current;
      const inTable = range !== null && range.index < quill.getLength() && table().getTable(range)[2] != null;
      for (const [action] of TABLE_BUTTONS.slice(1)) {
        const button = toolbar.querySelector<HTMLButtonElement>(`button.ql-${action}`);
        if (!button) continue;
        button.disabled = !inTable;
        button.classList.toggle('ql-premium-action--disabled', !inTable);
      }
    };

    const insertImage = async () => {
      const onInsertImage = latest.current.onInsertImage;
      if (inserting.current || !onInsertImage) return;
      const remembered = quill.getSelection() ?? lastRange.current;
      inserting.current = true;
      try {
        const address = await onInsertImage();
        if (!address) return;
        const range = quill.getSelection() ?? remembered ?? lastRange.current;
        const end = Math.max(0, quill.getLength() - 1);
        const index = Math.min(range ? range.index : end, end);
        // As the program's own edit: the editor is read-only while the
        // upload runs, and a read-only editor drops the user's edits.
        quill.insertEmbed(index, 'image', address, Quill.sources.API);
        quill.formatText(index, 1, { alt: INLINE_IMAGE_ALT }, Quill.sources.API);
        quill.insertText(index + 1, '\n', Quill.sources.API);
        // The cursor goes behind the line break once the editor takes input again.
        lastRange.current = { index: index + 2, length: 0 };
        if (quill.isEnabled()) quill.setSelection(index + 2, 0, Quill.sources.SILENT);
        else pendingCursor.current = index + 2;
      } finally {
        inserting.current = false;
      }
    };

    quill.on(Quill.events.TEXT_CHANGE, (_delta, _old, source) => {
      updateTableButtons();
      if (source === Quill.sources.SILENT) return;
      latest.current.onChange(editorHtmlOut(quill.root.innerHTML));
    });
    quill.on(Quill.events.SELECTION_CHANGE, (range) => {
      if (range) lastRange.current = range;
      updateTableButtons();
    });

    paste(quill, latest.current.value);
    updateTableButtons();
    return () => {
      quill.off(Quill.events.TEXT_CHANGE);
      quill.off(Quill.events.SELECTION_CHANGE);
      quillRef.current = null;
      host.replaceChildren();
    };
  }, []);

  // A new value from outside replaces the content; the editor's own changes
  // coming back as the value leave it alone.
  useEffect(() => {
    const quill = quillRef.current;
    if (quill) paste(quill, props.value);
  }, [props.value]);

  useEffect(() => {
    const quill = quillRef.current;
    if (!quill) return;
    quill.enable(!props.disabled);
    if (!props.disabled && pendingCursor.current !== null) {
      quill.setSelection(pendingCursor.current, 0, Quill.sources.SILENT);
      pendingCursor.current = null;
    }
  }, [props.disabled]);

  return (
    <div ref={wrapperRef} data-testid="rich-text-editor" aria-busy={props.disabled === true} className={`launcher-rich-editor${props.disabled ? ' launcher-rich-editor--disabled' : ''}`}>
      <div ref={hostRef} />
    </div>
  );
}

function paste(quill: Quill, value: string) {
  const html = editorHtmlIn(value);
  if (sameEditorContent(html, quill.root.innerHTML)) return;
  const selection = quill.getSelection();
  quill.setContents([], Quill.sources.SILENT);
  quill.clipboard.dangerouslyPasteHTML(0, html, Quill.sources.SILENT);
  if (selection) {
    const end = Math.max(0, quill.getLength() - 1);
    quill.setSelection(Math.min(selection.index, end), Math.min(selection.length, Math.max(0, end - selection.index)), Quill.sources.SILENT);
  }
}
