// The application, started by the entry (main.tsx) once the first frame has
// been drawn: it takes over the document's splash and renders beneath it.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { LauncherApp } from './components/LauncherApp';
import { ErrorBoundary } from './components/errors/ErrorBoundary';
import { installGlobalErrorHandlers } from './components/errors/globalErrorHandlers';
import { readBrowserSettings } from './controller/settings';
import { loadDictionary, normalizeLanguage } from './i18n';

installGlobalErrorHandlers();

// The language last saved is most likely the one the launcher's settings
// will name: its texts are fetched now, beside the first render.
loadDictionary(normalizeLanguage(readBrowserSettings().language)).catch((error) =>
  console.warn('[launcher] Failed to load the saved language texts:', error),
);

const rootElement = document.getElementById('root');
if (!rootElement) {
  throw new Error('Could not find root element to mount to');
}
createRoot(rootElement).render(
  <StrictMode>
    <ErrorBoundary>
      <LauncherApp />
    </ErrorBoundary>
  </StrictMode>,
);
