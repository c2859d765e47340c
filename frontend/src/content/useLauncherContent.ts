// The root view's hold on the published content: one store for the page's
// life, the public lists loaded once, the administration state following the
// session.
import { useEffect, useRef } from 'react';
import type { SavedAuthSession } from '../controller/savedSession';
import { useCell } from '../controller/cell';
import { createContentStore, type ContentStore } from './store';

export function useLauncherContent(session: SavedAuthSession | null, store?: ContentStore) {
  const ref = useRef<ContentStore | null>(null);
  if (ref.current === null) ref.current = store ?? createContentStore();
  const s = ref.current;
  const content = useCell(s.content);
  const admin = useCell(s.admin);

  useEffect(() => {
    const detach = s.attach();
    void s.loadPublicContent();
    return detach;
  }, [s]);

  useEffect(() => {
    void s.setSession(session);
  }, [s, session]);

  const canManageLauncherContent = session !== null && admin.access?.canManageLauncherContent === true;
  return { store: s, content, admin, canManageLauncherContent, operations: s.operations };
}
