// How the page starts (the entry, main.tsx): the error listeners first, then
// the element the application mounts on, then the application's chunk. A
// start that fails before the application renders shows the error page in its
// plain form instead of leaving the splash up for good, and reaches the page
// error log like any other failure: a missing root through the window's error
// listener, a chunk that cannot be fetched or evaluated through the
// unhandled-rejection listener.
import { showPlainErrorPage } from './errorPage';

export const ROOT_MISSING_MESSAGE = 'Could not find root element to mount to';

export function findMountPoint(): HTMLElement {
  const root = document.getElementById('root');
  if (root) return root;
  const error = new Error(ROOT_MISSING_MESSAGE);
  showPlainErrorPage(error);
  throw error;
}

export interface ApplicationChunk {
  startApp(root: HTMLElement): void;
}

// Fails as the chunk failed, once the error page stands: the caller leaves
// that failure unhandled, so the rejection listener writes it to the log.
export function startApplication(load: () => Promise<ApplicationChunk>, root: HTMLElement): Promise<void> {
  return load()
    .then((chunk) => chunk.startApp(root))
    .catch((error: unknown) => {
      showPlainErrorPage(error);
      throw error;
    });
}
