// The splash is the document's own markup (index.html), so the window's
// first frame shows it before any of the application's code has loaded; the
// application takes it over once it runs (SplashScreen). This module is part
// of the page's small entry, so it carries nothing but these few helpers.
export const SPLASH_SHOWN_MARK = 'pelmo-splash-shown';
const SELECTOR = '[data-testid=splash]';

// Called by the entry as the document's splash is being drawn.
export function markSplashShown(): void {
  performance.mark(SPLASH_SHOWN_MARK);
}

// What is left of a splash that lasts `durationMs` from the moment it was
// first shown; all of it when no showing was marked.
export function splashTimeLeftMs(durationMs: number): number {
  const shown = performance.getEntriesByName(SPLASH_SHOWN_MARK)[0];
  if (!shown) return durationMs;
  return Math.max(0, durationMs - (performance.now() - shown.startTime));
}

export function documentSplash(): HTMLElement | null {
  return document.querySelector<HTMLElement>(SELECTOR);
}

export function removeDocumentSplash(): void {
  documentSplash()?.remove();
}
