// The page's entry: the error listeners, the styles and the faces of the
// first frame, and the application started once that frame, the document's
// own splash, has been drawn, so the window does not wait for the
// application's code to show it. The faces the splash and the sign-in card
// draw; the signed-in page's chunk brings the others.
import '@fontsource/cinzel/400.css';
import '@fontsource/cinzel/700.css';
import '@fontsource/cormorant-garamond/400-italic.css';
import '@fontsource/inter/400.css';
import '@fontsource/inter/600.css';
import './index.css';
import { afterFirstPaint } from './components/afterFirstPaint';
import { documentSplash, markSplashShown } from './components/documentSplash';
import { installGlobalErrorHandlers } from './components/errors/globalErrorHandlers';
import { findMountPoint, startApplication } from './components/errors/pageStart';

// Before anything can fail: a start that goes wrong reaches the page error log.
installGlobalErrorHandlers();
markSplashShown();
const root = findMountPoint();
afterFirstPaint(() => {
  // The first frame left out the logo, which arrives from nothing, with its
  // blur and shimmer, both slow to set up.
  documentSplash()?.querySelector('.splash-logo')?.classList.add('splash-logo-in', 'logo-shimmer');
  // Left unhandled on purpose when it fails: the rejection listener logs it.
  void startApplication(() => import('./app'), root);
});
