// The page's root view: the sign-in session, the open flags of the dialogs,
// the controller (created once, signed in or not), the published content and
// the administration access, and the placement of every screen and overlay.
// The settings dialog and the administration panel are chunks of their own:
// fetched once the signed-in page stands idle, and mounted on first opening.
import { AnimatePresence, motion, useReducedMotion } from 'framer-motion';
import { lazy, Suspense, useCallback, useEffect, useRef, useState, type MouseEvent } from 'react';
import { closeMainWindow, startMainWindowDrag } from '../bridge';
import { createSavedSessionStore, removeLegacySessionKey, type SavedAuthSession } from '../controller/savedSession';
import { splashDurationMs } from '../controller/automation';
import { useLauncherController } from '../controller/useLauncherController';
import { useLauncherContent } from '../content/useLauncherContent';
import { I18nProvider } from '../i18n';
import logoUrl from '../assets/logo.svg';
import { LoginPage } from './LoginPage';
import { ServiceUnavailableOverlay } from './ServiceGuards';
import { SPLASH_MS, SplashScreen } from './SplashScreen';
import { shouldStartWindowDrag } from './window/dragArea';

const MainPage = lazy(() => import('./MainPage'));
const loadSettingsModal = () => import('./settings/SettingsModal');
const SettingsModal = lazy(loadSettingsModal);
const loadAdminPanel = () => import('./admin/AdminPanel');
const AdminPanel = lazy(loadAdminPanel);

// After sign-in, when the page has nothing else to do, the dialogs' chunks
// are fetched so that a first opening does not wait for them.
function usePrefetchWhenIdle(active: boolean, loaders: Array<() => Promise<unknown>>) {
  useEffect(() => {
    if (!active) return;
    const run = () => loaders.forEach((load) => load().catch((error) => console.warn('[launcher] Failed to prefetch a dialog:', error)));
    if (typeof window.requestIdleCallback === 'function') {
      const handle = window.requestIdleCallback(run, { timeout: 5000 });
      return () => window.cancelIdleCallback(handle);
    }
    const timer = setTimeout(run, 2000);
    return () => clearTimeout(timer);
  }, [active]); // eslint-disable-line react-hooks/exhaustive-deps
}

// Once opened, a dialog stays mounted so that it can play its leaving motion
// and keep its own state between openings.
function useOpenedOnce(open: boolean): boolean {
  const [opened, setOpened] = useState(false);
  useEffect(() => {
    if (open) setOpened(true);
  }, [open]);
  return opened || open;
}

export const PRODUCT_NAME = 'Pelmo-Ruvo';

declare global {
  interface Window {
    __pelmoForceRenderError?: () => void;
  }
}

// Under WebDriver automation only, a test can make the next render fail to
// reach the error page the way a real failure would.
function useForcedRenderFailure() {
  const [forced, setForced] = useState(false);
  useEffect(() => {
    if (typeof navigator === 'undefined' || !navigator.webdriver) return;
    window.__pelmoForceRenderError = () => setForced(true);
    return () => {
      delete window.__pelmoForceRenderError;
    };
  }, []);
  if (forced) {
    throw new Error('Render failure forced under automation.');
  }
}

const ignore = () => undefined;

export function LauncherApp() {
  useForcedRenderFailure();
  const reduceMotion = useReducedMotion();
  const [session, setSession] = useState<SavedAuthSession | null>(null);
  const [splashVisible, setSplashVisible] = useState(true);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [adminOpen, setAdminOpen] = useState(false);
  const [statusOpen, setStatusOpen] = useState(false);
  const savedStore = useRef(createSavedSessionStore()).current;
  const published = useLauncherContent(session);
  const sessionRef = useRef<SavedAuthSession | null>(null);
  sessionRef.current = session;

  const clearSession = useCallback(() => {
    setSession(null);
    sessionRef.current = null;
    removeLegacySessionKey();
    setAdminOpen(false);
    setSettingsOpen(false);
    setStatusOpen(false);
    savedStore.clear().catch((error) => console.warn('Failed to clear the remembered auth session:', error));
  }, [savedStore]);

  const controller = useLauncherController({
    session,
    onSafeLogoutRequired: (reason) => {
      console.warn('Logging out after launcher session expiry:', reason);
      clearSession();
    },
  });

  useEffect(() => {
    removeLegacySessionKey();
    const timer = setTimeout(() => setSplashVisible(false), splashDurationMs(SPLASH_MS));
    return () => clearTimeout(timer);
  }, []);

  // Restore whenever the page holds no session: at start and after every
  // logout (the saved-sign-in commands run in order, so this reads only
  // after the logout's clear).
  useEffect(() => {
    if (session) return;
    let live = true;
    savedStore
      .restore()
      .then((restored) => {
        if (restored && live && sessionRef.current === null) {
          setSession(restored);
          removeLegacySessionKey();
        }
      })
      .catch((error) => console.warn('Failed to hydrate the saved auth session:', error));
    return () => {
      live = false;
    };
  }, [session, savedStore]);

  const handleSignedIn = (next: SavedAuthSession) => {
    setSession(next);
    sessionRef.current = next;
    removeLegacySessionKey();
    const sync = next.remembered ? savedStore.save(next) : savedStore.clear();
    sync.catch((error) => console.warn('Failed to sync the remembered auth session:', error));
  };

  const handleLogout = () => {
    controller
      .syncAccountActivationFlag({ blocked: true, force: true })
      .catch((error) => console.warn('Failed to restore the launcher account lock during logout:', error));
    clearSession();
  };

  // Developer mode belongs to content managers: without that access (none
  // yet, or refused) a stored developer mode is switched off.
  const developerModeAllowed = published.canManageLauncherContent;
  useEffect(() => {
    if (developerModeAllowed || !controller.settings.developerModeEnabled) return;
    controller.updateSettings({ ...controller.controller.settingsStore.settings.get(), developerModeEnabled: false });
  }, [developerModeAllowed, controller.settings.developerModeEnabled]); // eslint-disable-line react-hooks/exhaustive-deps

  usePrefetchWhenIdle(session !== null, [loadSettingsModal, loadAdminPanel]);
  const settingsMounted = useOpenedOnce(settingsOpen) && session !== null;
  const adminMounted = useOpenedOnce(adminOpen) && session !== null;
  const clientRepairBusy = controller.busyAction === 'update';

  const overlayVisible = session !== null && controller.securityApi.status === 'offline';
  const language = controller.settings.language;
  const pageTransition = {
    initial: { opacity: 0, scale: reduceMotion ? 1 : 0.98, filter: reduceMotion ? 'none' : 'blur(10px)' },
    // The filter is dropped once the page has arrived: a filtered ancestor
    // would hold the fixed header and side menu to the page instead of the window.
    animate: { opacity: 1, scale: 1, filter: reduceMotion ? 'none' : 'blur(0px)', transitionEnd: { filter: 'none' } },
    exit: { opacity: 0, scale: reduceMotion ? 1 : 1.02, filter: reduceMotion ? 'none' : 'blur(20px)' },
    transition: { duration: reduceMotion ? 0 : 0.8, ease: 'easeOut' as const },
  };

  // On the sign-in page the background around the card moves the frameless
  // window; the signed-in page's header does the same for its own bar.
  const onBackgroundMouseDown = (event: MouseEvent<HTMLElement>) => {
    if (!session && shouldStartWindowDrag(event)) startMainWindowDrag().catch(ignore);
  };

  return (
    <I18nProvider language={language}>
      <div
        className="relative min-h-screen w-full overflow-x-hidden bg-[#010a13] selection:bg-[#c8aa6e]/30 selection:text-white"
        data-settings-open={settingsOpen}
        data-admin-open={adminOpen}
        data-status-open={statusOpen}
      >
        <SplashScreen visible={splashVisible} logoSrc={logoUrl} />
        <ServiceUnavailableOverlay visible={overlayVisible} language={language} securityApi={controller.securityApi} />
        <p
          data-testid="version-corner"
          className="pointer-events-none fixed bottom-6 right-10 z-50 text-[9px] uppercase tracking-[0.35em] text-white/80 opacity-30"
        >
          v{controller.launcherUpdate.currentVersion}
        </p>
        {/* A modal dialog leaves the page behind it out of reach. */}
        <div inert={splashVisible || overlayVisible || settingsOpen || adminOpen} onMouseDown={onBackgroundMouseDown}>
          <AnimatePresence mode="wait">
            {session ? (
              <motion.div key="main" {...pageTransition}>
                <Suspense fallback={null}>
                  <MainPage
                    session={session}
                    controller={controller}
                    content={published.content}
                    canManageLauncherContent={published.canManageLauncherContent}
                    logoSrc={logoUrl}
                    statusOpen={statusOpen}
                    onStatusOpenChange={setStatusOpen}
                    onOpenSettings={() => setSettingsOpen(true)}
                    onOpenAdmin={() => setAdminOpen(true)}
                    onLogout={handleLogout}
                  />
                </Suspense>
              </motion.div>
            ) : (
              <motion.div key="login" {...pageTransition}>
                <LoginPage
                  logoSrc={logoUrl}
                  language={language}
                  securityApi={controller.securityApi}
                  onLogin={handleSignedIn}
                  onLanguageChange={(code) => controller.updateSettings({ ...controller.controller.settingsStore.settings.get(), language: code })}
                  onCloseWindow={() => closeMainWindow().catch(ignore)}
                />
              </motion.div>
            )}
          </AnimatePresence>
        </div>
        {settingsMounted && (
          <Suspense fallback={null}>
            <SettingsModal
              isOpen={settingsOpen}
              settings={controller.settings}
              canUseDeveloperMode={developerModeAllowed}
              isClientRepairBusy={clientRepairBusy}
              onClose={() => setSettingsOpen(false)}
              onChange={controller.updateSettings}
              onRepairAllClient={() => controller.controller.slots.applyFullClientRepair()}
            />
          </Suspense>
        )}
        {adminMounted && published.operations && (
          <Suspense fallback={null}>
            <AdminPanel
              key={session?.loggedInAt}
              isOpen={adminOpen}
              language={language}
              slides={published.admin.slides}
              floatingMenuItems={published.admin.floatingMenu}
              headerMenuItems={published.admin.headerMenu}
              newsItems={published.admin.news}
              qualifyingCharacterCount={published.admin.access?.qualifyingCharacterCount ?? 0}
              isBusy={published.admin.busy}
              error={published.admin.error}
              onClose={() => setAdminOpen(false)}
              {...published.operations}
            />
          </Suspense>
        )}
      </div>
    </I18nProvider>
  );
}
