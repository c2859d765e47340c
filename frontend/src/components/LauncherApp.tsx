// The page's root view: the sign-in session, the open flags of the dialogs,
// the controller (created once, signed in or not), the published content and
// the administration access, and the placement of every screen and overlay.
// The application's first chunk holds this view, the controller and the
// splash's takeover: the pages the splash covers are one chunk fetched once
// the splash has been drawn, the signed-in page another after sign-in. The settings dialog and the
// administration panel are chunks of their own: fetched once the signed-in
// page stands idle, and mounted on first opening.
import { lazy, Suspense, useCallback, useEffect, useRef, useState, type MouseEvent } from 'react';
import { closeMainWindow, startMainWindowDrag } from '../bridge';
import { useCell } from '../controller/cell';
import { createSavedSessionStore, removeLegacySessionKey, type SavedAuthSession } from '../controller/savedSession';
import { splashDurationMs } from '../controller/automation';
import { isClientRepairBusy, versionCornerText } from '../controller/updateFlows';
import { useLauncherController } from '../controller/useLauncherController';
import { useLauncherContent } from '../content/useLauncherContent';
import { I18nProvider, preloadDictionaries } from '../i18n';
import logoUrl from '../assets/logo.svg';
import { afterFirstPaint } from './afterFirstPaint';
import { splashTimeLeftMs } from './documentSplash';
import { SPLASH_MS, SplashScreen } from './SplashScreen';
import { focusedElement } from './useDialogFocus';
import { shouldStartWindowDrag } from './window/dragArea';

const loadPages = () => import('./PageSwitch');
const PageSwitch = lazy(() => loadPages().then((pages) => ({ default: pages.PageSwitch })));
const ServiceUnavailableOverlay = lazy(() => loadPages().then((pages) => ({ default: pages.ServiceUnavailableOverlay })));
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

// A dialog's open flag, with where focus was when the dialog was asked for:
// focus goes back there when it closes.
function useDialogState() {
  const [state, setState] = useState<{ isOpen: boolean; opener: HTMLElement | null }>({ isOpen: false, opener: null });
  const open = useCallback(() => setState({ isOpen: true, opener: focusedElement() }), []);
  const close = useCallback(() => setState((current) => (current.isOpen ? { isOpen: false, opener: current.opener } : current)), []);
  return [state, open, close] as const;
}

declare global {
  interface Window {
    __pelmoForceRenderError?: () => void;
    __pelmoHangPage?: () => void;
  }
}

// Under WebDriver automation only, a test can make the page stop answering
// for good, as a deadlock on its main thread leaves it, to see the window
// notice and load the page again. The hold begins a second later, so that
// the driver has the answer of the script that asked for it.
function useHangOnRequest() {
  useEffect(() => {
    if (typeof navigator === 'undefined' || !navigator.webdriver) return;
    window.__pelmoHangPage = () => {
      window.setTimeout(() => {
        // Never returns (a loop without a condition would be dropped by the
        // build): no event, frame callback or script runs after it.
        while (performance.now() >= 0) {
          // held
        }
      }, 1000);
    };
    return () => {
      delete window.__pelmoHangPage;
    };
  }, []);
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

function usePainted(): boolean {
  const [painted, setPainted] = useState(false);
  useEffect(() => afterFirstPaint(() => setPainted(true)), []);
  return painted;
}

export function LauncherApp() {
  useForcedRenderFailure();
  useHangOnRequest();
  const painted = usePainted();
  // Every language is at hand by the time a player picks one; and the grain
  // of the page comes with the pages it lies under (index.html), which the
  // splash still hides, rather than in the first frames.
  useEffect(() => {
    if (!painted) return;
    void preloadDictionaries();
    document.body.classList.add('textured');
  }, [painted]);
  const [splashVisible, setSplashVisible] = useState(true);
  const [settingsDialog, openSettings, closeSettings] = useDialogState();
  const [adminDialog, openAdmin, closeAdmin] = useDialogState();
  const settingsOpen = settingsDialog.isOpen;
  const adminOpen = adminDialog.isOpen;
  const [statusOpen, setStatusOpen] = useState(false);
  const savedStore = useRef(createSavedSessionStore()).current;
  const controller = useLauncherController({
    onSafeLogoutRequired: (reason) => {
      console.warn('Logging out after launcher session expiry:', reason);
      clearSession();
    },
  });
  // The page's one hold on the session: the controller's cell, which its
  // flows read and this view renders.
  const sessionCell = controller.controller.session;
  const session = useCell(sessionCell).current;
  const setSession = useCallback((next: SavedAuthSession | null) => sessionCell.replace({ current: next }), [sessionCell]);
  const published = useLauncherContent(session);

  const clearSession = useCallback(() => {
    setSession(null);
    removeLegacySessionKey();
    closeAdmin();
    closeSettings();
    setStatusOpen(false);
    savedStore.clear().catch((error) => console.warn('Failed to clear the remembered auth session:', error));
  }, [setSession, savedStore, closeAdmin, closeSettings]);

  useEffect(() => {
    removeLegacySessionKey();
    // The splash's time runs from its first showing, before this view existed.
    const timer = setTimeout(() => setSplashVisible(false), splashTimeLeftMs(splashDurationMs(SPLASH_MS)));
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
        if (restored && live && sessionCell.get().current === null) {
          setSession(restored);
          removeLegacySessionKey();
        }
      })
      .catch((error) => console.warn('Failed to hydrate the saved auth session:', error));
    return () => {
      live = false;
    };
  }, [session, savedStore, sessionCell, setSession]);

  const handleSignedIn = (next: SavedAuthSession) => {
    setSession(next);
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
  const clientRepairBusy = isClientRepairBusy(controller.busyAction, controller.clientUpdate.phase);

  const overlayVisible = session !== null && controller.securityApi.status === 'offline';
  const language = controller.settings.language;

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
        <SplashScreen visible={splashVisible} />
        {painted && (
          <Suspense fallback={null}>
            <ServiceUnavailableOverlay visible={overlayVisible} language={language} securityApi={controller.securityApi} />
          </Suspense>
        )}
        <p
          data-testid="version-corner"
          className="pointer-events-none fixed bottom-6 right-10 z-50 text-[9px] uppercase tracking-[0.35em] text-white/80 opacity-30"
        >
          v{versionCornerText(controller.launcherUpdate, controller.settings)}
        </p>
        {/* A modal dialog leaves the page behind it out of reach. */}
        <div inert={splashVisible || overlayVisible || settingsOpen || adminOpen} onMouseDown={onBackgroundMouseDown}>
          {painted && (
            <Suspense fallback={null}>
              <PageSwitch
                session={session}
                login={{
                  logoSrc: logoUrl,
                  language,
                  securityApi: controller.securityApi,
                  onLogin: handleSignedIn,
                  onLanguageChange: (code) => controller.updateSettings({ ...controller.controller.settingsStore.settings.get(), language: code }),
                  onCloseWindow: () => closeMainWindow().catch(ignore),
                }}
                main={{
                  controller,
                  content: published.content,
                  canManageLauncherContent: published.canManageLauncherContent,
                  logoSrc: logoUrl,
                  statusOpen,
                  onStatusOpenChange: setStatusOpen,
                  onOpenSettings: openSettings,
                  onOpenAdmin: openAdmin,
                  onLogout: handleLogout,
                }}
              />
            </Suspense>
          )}
        </div>
        {settingsMounted && (
          <Suspense fallback={null}>
            <SettingsModal
              isOpen={settingsOpen}
              opener={settingsDialog.opener}
              settings={controller.settings}
              canUseDeveloperMode={developerModeAllowed}
              isClientRepairBusy={clientRepairBusy}
              onClose={closeSettings}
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
              opener={adminDialog.opener}
              language={language}
              slides={published.admin.slides}
              floatingMenuItems={published.admin.floatingMenu}
              headerMenuItems={published.admin.headerMenu}
              newsItems={published.admin.news}
              qualifyingCharacterCount={published.admin.access?.qualifyingCharacterCount ?? 0}
              isBusy={published.admin.busy}
              error={published.admin.error}
              onClose={closeAdmin}
              {...published.operations}
            />
          </Suspense>
        )}
      </div>
    </I18nProvider>
  );
}
