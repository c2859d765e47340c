// The application, started by the entry (main.tsx) once the first frame has
// been drawn: it takes over the document's splash and renders beneath it.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { LauncherApp } from './components/LauncherApp';
import { ErrorBoundary } from './components/errors/ErrorBoundary';
import { readBrowserSettings } from './controller/settings';
import { loadDictionary, normalizeLanguage } from './i18n';

export function startApp(rootElement: HTMLElement): void {
  // The language last saved is most likely the one the launcher's settings
  // will name: its texts are fetched now, beside the first render.
  loadDictionary(normalizeLanguage(readBrowserSettings().language)).catch((error) =>
    console.warn('[launcher] Failed to load the saved language texts:', error),
  );
  createRoot(rootElement).render(
    <StrictMode>
      <ErrorBoundary>
        <LauncherApp />
      </ErrorBoundary>
    </StrictMode>,
  );
}
