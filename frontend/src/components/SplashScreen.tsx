import { useEffect, useState } from 'react';
import { useI18n } from '../i18n';

export const SPLASH_MS = 1400;
// How long the splash takes to leave once it is told to.
export const SPLASH_LEAVE_MS = 1000;

// The full-window overlay of the first moments; start-up and the sign-in
// page run beneath it from the start. Its motion is plain CSS (index.css),
// so the entry carries no animation library; and it is removed by a timer
// when its leaving motion is due to end, never by waiting for an animation
// event, which a machine too busy to draw frames may deliver late or never.
export function SplashScreen({ visible, logoSrc }: { visible: boolean; logoSrc: string }) {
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
  if (!present) return null;
  return (
    <div
      data-testid="splash"
      data-leaving={!visible}
      role="status"
      aria-label={content.app.loadingLabel}
      className={`splash fixed inset-0 z-[100] flex flex-col items-center justify-center bg-[#010a13]${visible ? '' : ' splash-leaving'}`}
    >
      <div className="splash-logo logo-shimmer w-[500px]" style={{ ['--logo-url' as string]: `url("${logoSrc}")` }}>
        <img
          src={logoSrc}
          alt={content.app.logoAlt}
          className="block w-full brightness-110 drop-shadow-[0_0_18px_rgba(200,170,110,0.25)]"
        />
      </div>
      <div className="relative mt-8 h-px w-80 overflow-hidden bg-gradient-to-r from-transparent via-[#c8aa6e]/60 to-transparent">
        <div className="splash-sweep absolute inset-y-0 w-1/2 bg-gradient-to-r from-transparent via-[#f4d58d] to-transparent" />
      </div>
      <p className="splash-label mt-6 font-gaming text-[10px] uppercase tracking-[0.6em] text-[#c8aa6e]">{content.app.loadingLabel}</p>
    </div>
  );
}
