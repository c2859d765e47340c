// The root view's hold on the published content: one store for the page's
// life, the public lists loaded once, the administration state following the
// session. The store and its rules come as a chunk of their own, so the
// first paint carries none of them; until it has arrived the page holds the
// store's initial values.
import { useEffect, useState, useSyncExternalStore } from 'react';
import type { SavedAuthSession } from '../controller/savedSession';
import { isDesktopRuntimeAvailable } from '../bridge';
import { FALLBACK_SLIDES } from './slides';
import type { AdminContentState, ContentStore, PublicContentState } from './store';

const INITIAL_ADMIN: AdminContentState = { access: null, slides: [], floatingMenu: [], headerMenu: [], news: [], busy: false, error: null };
let initialContent: PublicContentState | null = null;
function initialPublicContent(): PublicContentState {
  const runtime = isDesktopRuntimeAvailable();
  initialContent ??= { slides: FALLBACK_SLIDES, floatingMenu: [], headerMenu: [], news: null, newsFallback: !runtime, newsReady: !runtime };
  return initialContent;
}

const noSubscription = () => () => undefined;

export function useLauncherContent(session: SavedAuthSession | null, given?: ContentStore) {
  const [store, setStore] = useState<ContentStore | null>(given ?? null);
  useEffect(() => {
    if (store) return;
    let live = true;
    import('./store')
      .then(({ createContentStore }) => {
        if (live) setStore((current) => current ?? createContentStore());
      })
      .catch((error) => console.warn('[launcher] Failed to load the content module:', error));
    return () => {
      live = false;
    };
  }, [store]);

  const content = useSyncExternalStore(store ? store.content.subscribe : noSubscription, () => store?.content.get() ?? initialPublicContent());
  const admin = useSyncExternalStore(store ? store.admin.subscribe : noSubscription, () => store?.admin.get() ?? INITIAL_ADMIN);

  useEffect(() => {
    if (!store) return;
    const detach = store.attach();
    void store.loadPublicContent();
    return detach;
  }, [store]);

  useEffect(() => {
    if (store) void store.setSession(session);
  }, [store, session]);

  const canManageLauncherContent = session !== null && admin.access?.canManageLauncherContent === true;
  return { store, content, admin, canManageLauncherContent, operations: store?.operations ?? null };
}
