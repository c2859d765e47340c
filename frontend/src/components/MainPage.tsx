// The signed-in page, loaded as a chunk of its own after sign-in so that the
// first paint carries only the splash and the sign-in card: the header bar
// with its status popover, the hero, the news and the floating side menu.
// The launch flow, the update panel, the settings dialog and the
// administration panel fill the slots left for them here and in the root
// view.
import '@fontsource/cinzel/900.css';
import '@fontsource/cormorant-garamond/300.css';
import '@fontsource/cormorant-garamond/500.css';
import '@fontsource/cormorant-garamond/700.css';
import '@fontsource/inter/300.css';
import { useCallback, useState } from 'react';
import { closeMainWindow, minimizeMainWindow } from '../bridge';
import type { AnchorRect } from '../controller/publicStatus';
import type { LauncherController } from '../controller/useLauncherController';
import type { SavedAuthSession } from '../controller/savedSession';
import { GAME_PROTOCOL_VERSION } from '../controller/settings';
import { defaultFloatingMenuItems, defaultHeaderMenuItems } from '../content/menus';
import { DUST_TEXTURE } from '../content/news';
import type { PublicContentState } from '../content/store';
import { interpolate, useI18n } from '../i18n';
import { FloatingSideMenu } from './main/FloatingSideMenu';
import { HeaderBar } from './main/HeaderBar';
import { HeroSection } from './main/HeroSection';
import { HeroUpdatePanel } from './main/HeroUpdatePanel';
import { NewsSection } from './main/NewsSection';
import { ServerStatusPopover } from './main/ServerStatusPopover';
import { StatusLine } from './main/StatusLine';
import { describeUpdatePanel, mainButton, runPrimaryAction } from './main/updatePanel';

export interface MainPageProps {
  session: SavedAuthSession;
  controller: LauncherController;
  content: PublicContentState;
  canManageLauncherContent: boolean;
  logoSrc: string;
  statusOpen: boolean;
  onStatusOpenChange(open: boolean): void;
  onOpenSettings(): void;
  onOpenAdmin(): void;
  onLogout(): void;
}

const ignore = () => undefined;

export default function MainPage(props: MainPageProps) {
  const { session, controller, content: published } = props;
  const { content, language } = useI18n();
  const [anchor, setAnchor] = useState<AnchorRect | null>(null);
  const onAnchor = useCallback((rect: AnchorRect | null) => setAnchor(rect), []);
  const closeStatus = useCallback(() => props.onStatusOpenChange(false), [props]);
  const gameRunning = controller.runtime.gameRunning;
  const username = session.account.username.trim();
  const gameFolder = controller.settings.gameWorkingDirectory;
  const primary = mainButton({
    client: controller.clientUpdate,
    launcher: controller.launcherUpdate,
    busyAction: controller.busyAction,
    gameRunning,
    gameFolder,
    descriptor: describeUpdatePanel(controller.clientUpdate, controller.launcherUpdate, content.heroUpdater),
    playNow: content.hero.playNow,
    playLaunching: content.hero.playLaunching,
  });

  return (
    // A stacking context of its own: the background behind everything of the
    // page stays in front of the root view's ground. While the game runs the page rests: the logo's glow and shimmer stop
    // too (index.html), as the light mode's panel tells the player.
    <div data-testid="main-page" data-game-running={gameRunning} className="relative isolate min-h-screen">
      <div aria-hidden="true" className="pointer-events-none fixed inset-0 -z-10 overflow-hidden bg-[#010a13]">
        <div className="absolute inset-0 opacity-15 mix-blend-screen" style={{ backgroundImage: `url("${DUST_TEXTURE}")` }} />
        <div
          data-testid="main-page-glow"
          className="absolute inset-0 opacity-60 [background:radial-gradient(ellipse_150%_150%_at_center,rgba(200,170,110,0.05),rgba(1,10,19,0.8),#010a13)]"
        />
      </div>
      <HeaderBar
        logoSrc={props.logoSrc}
        headerMenuItems={published.headerMenu.length > 0 ? published.headerMenu : defaultHeaderMenuItems(content)}
        playerLabel={username || content.app.localPlayerFallback}
        donateCoin={session.account.donateCoin}
        publicStatus={controller.publicServerStatus}
        isServerStatusOpen={props.statusOpen}
        canManageLauncherContent={props.canManageLauncherContent}
        gameRunning={gameRunning}
        onServerStatusAnchorChange={onAnchor}
        onToggleServerStatus={() => props.onStatusOpenChange(!props.statusOpen)}
        onOpenSettings={props.onOpenSettings}
        onOpenAdmin={props.onOpenAdmin}
        onLogout={props.onLogout}
        onMinimize={() => minimizeMainWindow().catch(ignore)}
        onCloseWindow={() => closeMainWindow().catch(ignore)}
      />
      <ServerStatusPopover
        isOpen={props.statusOpen}
        anchor={anchor}
        status={controller.publicServerStatus}
        gameRunning={gameRunning}
        onClose={closeStatus}
      />
      <main data-testid="main-column" className="relative z-10 mx-auto w-full max-w-[1920px]">
        <HeroSection
          slides={published.slides}
          runtime={controller.runtime}
          busyAction={controller.busyAction}
          onPrimaryAction={() => runPrimaryAction(primary.action, controller)}
          primaryLabel={primary.label}
          primaryDisabled={primary.disabled}
          primaryLoading={primary.loading}
          updatePanel={
            <HeroUpdatePanel
              clientUpdate={controller.clientUpdate}
              launcherUpdate={controller.launcherUpdate}
              gameRunning={gameRunning}
              gameWorkingDirectory={gameFolder}
              busyAction={controller.busyAction}
            />
          }
          statusLine={<StatusLine runtime={controller.runtime} gameWorkingDirectory={gameFolder} />}
        />
        {!gameRunning && (
          <NewsSection newsItems={published.news} useFallback={published.newsFallback} isReady={published.newsReady} language={language} />
        )}
      </main>
      <FloatingSideMenu
        floatingMenuItems={published.floatingMenu.length > 0 ? published.floatingMenu : defaultFloatingMenuItems(content)}
      />
      <p className="pointer-events-none fixed bottom-6 left-10 z-50 hidden text-[9px] uppercase tracking-[0.5em] text-white opacity-20 lg:block">
        {interpolate(content.app.footerLabel, { protocol: `V${GAME_PROTOCOL_VERSION}` })}
      </p>
    </div>
  );
}
