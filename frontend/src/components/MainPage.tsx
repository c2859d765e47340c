// The signed-in page, loaded as a chunk of its own after sign-in so that the
// first paint carries only the splash and the sign-in card. The header bar,
// hero, news, side menu and dialogs of later parts of the page mount here;
// until they do, this holds the window controls and the logout.
import '@fontsource/cinzel/900.css';
import '@fontsource/cormorant-garamond/300.css';
import '@fontsource/cormorant-garamond/500.css';
import '@fontsource/cormorant-garamond/700.css';
import '@fontsource/inter/300.css';
import { LogOut } from 'lucide-react';
import type { LauncherController } from '../controller/useLauncherController';
import type { SavedAuthSession } from '../controller/savedSession';
import { GAME_PROTOCOL_VERSION } from '../controller/settings';
import { interpolate, useI18n } from '../i18n';
import { WindowHeader } from './window/WindowHeader';

export interface MainPageProps {
  session: SavedAuthSession;
  controller: LauncherController;
  onLogout(): void;
}

export default function MainPage({ session, controller, onLogout }: MainPageProps) {
  const { content } = useI18n();
  const status = content.runtime.friendly[controller.runtime.statusKey];
  return (
    <div data-testid="main-page" className="relative min-h-screen">
      <div className="pointer-events-none fixed inset-0 -z-10 overflow-hidden bg-[#010a13]">
        <div className="absolute inset-0 opacity-60 [background:radial-gradient(ellipse_150%_150%_at_center,rgba(200,170,110,0.05),#010a13_80%,#010a13)]" />
      </div>
      <WindowHeader title="Pelmo-Ruvo" />
      <main className="relative z-10 mx-auto flex min-h-screen max-w-[1920px] flex-col items-center justify-center gap-6 px-6">
        <p data-testid="player-label" className="font-gaming text-4xl font-black text-[#f0e6d2]">
          {session.account.username || content.app.localPlayerFallback}
        </p>
        <p data-testid="status-line" className="font-ui text-sm text-[#a09b8c]">
          <span className="text-[#c8aa6e]">{status.badge}</span> · {controller.runtime.statusOverride ?? status.title}
        </p>
        <button
          type="button"
          data-testid="logout"
          onClick={onLogout}
          className="flex items-center gap-2 border border-[#ef4444]/40 px-4 py-2 font-gaming text-xs text-[#f0e6d2] hover:bg-[#ef4444]/10 outline-none focus-visible:ring-2 focus-visible:ring-[#c8aa6e]"
        >
          <LogOut size={14} aria-hidden="true" />
          {content.header.logout}
        </button>
      </main>
      <p className="pointer-events-none fixed bottom-6 left-10 z-50 hidden text-[9px] uppercase tracking-[0.5em] text-white opacity-20 lg:block">
        {interpolate(content.app.footerLabel, { protocol: `V${GAME_PROTOCOL_VERSION}` })}
      </p>
    </div>
  );
}
