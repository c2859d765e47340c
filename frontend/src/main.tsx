import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
// The faces the splash and the sign-in card draw; the signed-in page's
// chunk brings the others.
import '@fontsource/cinzel/400.css';
import '@fontsource/cinzel/700.css';
import '@fontsource/cormorant-garamond/400-italic.css';
import '@fontsource/inter/400.css';
import '@fontsource/inter/600.css';
import './index.css';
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
