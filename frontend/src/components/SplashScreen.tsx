import { useEffect, useLayoutEffect, useState } from 'react';
import { useI18n } from '../i18n';
import { documentSplash } from './documentSplash';

export const SPLASH_MS = 1400;
// How long the splash takes to leave once it is told to.
export const SPLASH_LEAVE_MS = 1000;

// The full-window overlay of the first moments; start-up and the sign-in
// page run beneath it from the start. It is the document's own markup
// (index.html), drawn before this application has loaded; this component
// takes it over: its texts follow the page's language, and it leaves on
// `visible` turning false. Its motion is plain CSS (index.css), and it is
// removed by a timer when its leaving motion is due to end, never by waiting
// for an animation event, which a machine too busy to draw frames may
// deliver late or never.
export function SplashScreen({ visible }: { visible: boolean }) {
  const { content } = useI18n();
  const [present, setPresent] = useState(visible);
  useEffect(() => {
    if (visible) {
      setPresent(true);
      return;
    }
    const timer = setTimeout(() => setPresent(false), SPLASH_LEAVE_MS);
    return () => clearTimeout(timer);
  }, [visible]);
  useLayoutEffect(() => {
    const splash = documentSplash();
    if (!splash) return;
    if (!present) {
      splash.remove();
      return;
    }
    splash.setAttribute('aria-label', content.app.loadingLabel);
    splash.dataset.leaving = String(!visible);
    splash.classList.toggle('splash-leaving', !visible);
    const logo = splash.querySelector('img');
    if (logo) logo.alt = content.app.logoAlt;
    const label = splash.querySelector('.splash-label');
    if (label) label.textContent = content.app.loadingLabel;
  }, [present, visible, content]);
  return null;
}
