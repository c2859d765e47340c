// The error page's content: fixed French texts and inline styles, the same in
// every language, depending on nothing that may be what failed (the
// dictionaries, the utility styles, the rendering library). The error
// boundary draws it with React; where the application itself could not load,
// the entry draws it with plain DOM calls (showPlainErrorPage). This module
// is part of the page's small entry.
import { removeDocumentSplash } from '../documentSplash';

type Style = Partial<Record<keyof CSSStyleDeclaration & string, string>>;

export const ERROR_PAGE_TITLE = "Le launcher n'a pas pu démarrer";
export const ERROR_PAGE_RELOAD = 'Recharger le launcher';

// Where report_frontend_error writes on this system: the launcher's folder
// under $LOCALAPPDATA when it is set, else under $XDG_DATA_HOME when that is
// set, else under ~/.local/share. The page cannot read the environment, so it
// names all three, in that order of precedence.
export const ERROR_LOG_PLACE = '~/.local/share/com.pelmoruvo.launcher/frontend-error.log';
export const ERROR_PAGE_INTRO: ReadonlyArray<{ text: string; code?: true }> = [
  { text: "Une erreur a empêché l'affichage de l'interface. Un journal a été enregistré dans " },
  { text: ERROR_LOG_PLACE, code: true },
  { text: ' (dans ' },
  { text: '$LOCALAPPDATA/com.pelmoruvo.launcher/', code: true },
  { text: ' lorsque LOCALAPPDATA est défini, sinon dans ' },
  { text: '$XDG_DATA_HOME/com.pelmoruvo.launcher/', code: true },
  { text: " lorsque XDG_DATA_HOME l'est)." },
];

export const ERROR_PAGE_STYLES = {
  page: {
    minHeight: '100vh',
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'center',
    background: '#0a1018',
    color: '#f0e6d2',
    fontFamily: 'system-ui, sans-serif',
    padding: '24px',
  },
  column: { maxWidth: '720px', width: '100%' },
  title: { fontSize: '22px', marginBottom: '12px', color: '#c8aa6e' },
  intro: { opacity: '0.85', marginBottom: '16px' },
  details: {
    background: '#091428',
    border: '1px solid #1e282d',
    borderRadius: '8px',
    padding: '12px',
    fontSize: '12px',
    maxHeight: '240px',
    overflow: 'auto',
    whiteSpace: 'pre-wrap',
    wordBreak: 'break-word',
  },
  reload: {
    marginTop: '16px',
    padding: '8px 16px',
    background: '#c8aa6e',
    color: '#0a1018',
    border: 'none',
    borderRadius: '6px',
    fontWeight: '600',
    cursor: 'pointer',
  },
} as const satisfies Record<string, Style>;

// The message, and when there is a stack, an empty line and the stack.
export function errorDetails(message: string, stack: string | undefined): string {
  return stack ? `${message}\n\n${stack}` : message;
}

export function errorMessageOf(error: unknown): string {
  if (error !== null && typeof error === 'object' && typeof (error as Error).message === 'string') {
    return (error as Error).message;
  }
  return String(error);
}

export function errorStackOf(error: unknown): string | undefined {
  if (error !== null && typeof error === 'object') {
    const stack = (error as Error).stack;
    return typeof stack === 'string' ? stack : undefined;
  }
  return undefined;
}

function element<K extends keyof HTMLElementTagNameMap>(tag: K, style: Style, text?: string): HTMLElementTagNameMap[K] {
  const el = document.createElement(tag);
  Object.assign(el.style, style);
  if (text !== undefined) el.textContent = text;
  return el;
}

// Marked when the page that stands in for an application that could not
// load is shown, so how long the player looked at the splash can be read.
export const PLAIN_ERROR_PAGE_MARK = 'pelmo-plain-error-page-shown';

// The error page in place of the splash, for a page whose application never
// got to render: drawn once, whatever else fails after it.
export function showPlainErrorPage(error: unknown): void {
  if (document.querySelector('[data-testid=error-page]')) return;
  removeDocumentSplash();
  performance.mark(PLAIN_ERROR_PAGE_MARK);
  const page = element('div', ERROR_PAGE_STYLES.page);
  page.setAttribute('role', 'alert');
  page.dataset.testid = 'error-page';
  const column = element('div', ERROR_PAGE_STYLES.column);
  const intro = element('p', ERROR_PAGE_STYLES.intro);
  for (const part of ERROR_PAGE_INTRO) intro.append(part.code ? element('code', {}, part.text) : part.text);
  const reload = element('button', ERROR_PAGE_STYLES.reload, ERROR_PAGE_RELOAD);
  reload.type = 'button';
  reload.dataset.testid = 'error-reload';
  reload.addEventListener('click', () => window.location.reload());
  column.append(
    element('h1', ERROR_PAGE_STYLES.title, ERROR_PAGE_TITLE),
    intro,
    element('pre', ERROR_PAGE_STYLES.details, errorDetails(errorMessageOf(error), errorStackOf(error))),
    reload,
  );
  page.append(column);
  document.body.append(page);
}
