// The splash exactly as the document carries it (index.html), for tests of
// the application that takes it over.
import documentHtml from '../../index.html?raw';

export function mountDocumentSplash(): HTMLElement {
  const parsed = new DOMParser().parseFromString(documentHtml, 'text/html');
  const splash = parsed.querySelector('[data-testid=splash]');
  if (!splash) throw new Error('index.html carries no splash');
  const mounted = document.importNode(splash, true) as HTMLElement;
  document.body.prepend(mounted);
  return mounted;
}

export function removeMountedSplash(): void {
  document.querySelectorAll('[data-testid=splash]').forEach((splash) => splash.remove());
}
