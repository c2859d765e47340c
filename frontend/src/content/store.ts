// The published content held by the root view: the four public lists loaded
// once at start, the administration access and copies that follow the
// session, and the administration operations with the reloads after each
// change. Framework-free, so its rules are tested without a page; the root
// view renders its cells through useLauncherContent.
import { adminErrorText, invokeCommand, isDesktopRuntimeAvailable } from '../bridge';
import { createCell, type Cell } from '../controller/cell';
import type { SavedAuthSession } from '../controller/savedSession';
import { sortAdminNewsItems, sortNewsItems } from './news';
import type {
  LauncherAdminAccessOutput,
  LauncherAdminAuthInput,
  LauncherFloatingMenuItemOutput,
  LauncherHeaderMenuItemOutput,
  LauncherNewsOutput,
  LauncherSlideOutput,
} from './records';
import { FALLBACK_SLIDES } from './slides';
import { sortByOrderIndex } from './translations';

export interface PublicContentState {
  slides: LauncherSlideOutput[];
  floatingMenu: LauncherFloatingMenuItemOutput[];
  headerMenu: LauncherHeaderMenuItemOutput[];
  news: LauncherNewsOutput[] | null;
  newsFallback: boolean;
  newsReady: boolean;
}

export interface AdminContentState {
  access: LauncherAdminAccessOutput | null;
  slides: LauncherSlideOutput[];
  floatingMenu: LauncherFloatingMenuItemOutput[];
  headerMenu: LauncherHeaderMenuItemOutput[];
  news: LauncherNewsOutput[];
  busy: boolean;
  error: string | null;
}

export const ADMIN_SESSION_MISSING = 'Admin launcher session is missing.';

export interface ContentStoreDeps {
  isRuntime(): boolean;
  invoke<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T>;
  warn(text: string, reason: unknown): void;
}

const defaultDeps: ContentStoreDeps = {
  isRuntime: isDesktopRuntimeAvailable,
  invoke: invokeCommand,
  warn: (text, reason) => console.warn(text, reason),
};

// The launcher's decoder hands over lists only; anything else counts as a
// failed load rather than breaking the page.
export const NOT_A_LIST = 'The launcher answered with something other than a list.';
async function list<T>(reply: Promise<unknown>): Promise<T[]> {
  const value = await reply;
  if (!Array.isArray(value)) throw new Error(NOT_A_LIST);
  return value as T[];
}

export const NO_ACCESS_RECORD = 'The launcher answered the access check without a record.';

const EMPTY_ADMIN_LISTS = { slides: [], floatingMenu: [], headerMenu: [], news: [] };

export function adminAuthFor(session: SavedAuthSession): LauncherAdminAuthInput {
  return { authToken: session.authToken, accountUsername: session.account.username };
}

type Collection = 'slides' | 'headerMenu' | 'floatingMenu' | 'news';

// One row per administration operation: its command, the payload keys after
// `auth` (in argument order) and the public collection it reloads.
const CHANGES = {
  onCreate: ['create_admin_launcher_slide', ['slide'], 'slides'],
  onUpdate: ['update_admin_launcher_slide', ['slideId', 'slide'], 'slides'],
  onDelete: ['delete_admin_launcher_slide', ['slideId'], 'slides'],
  onReorder: ['reorder_admin_launcher_slides', ['slideIds'], 'slides'],
  onCreateHeaderMenuItem: ['create_admin_launcher_header_menu_item', ['item'], 'headerMenu'],
  onUpdateHeaderMenuItem: ['update_admin_launcher_header_menu_item', ['itemId', 'item'], 'headerMenu'],
  onDeleteHeaderMenuItem: ['delete_admin_launcher_header_menu_item', ['itemId'], 'headerMenu'],
  onReorderHeaderMenuItems: ['reorder_admin_launcher_header_menu', ['itemIds'], 'headerMenu'],
  onCreateFloatingMenuItem: ['create_admin_launcher_floating_menu_item', ['item'], 'floatingMenu'],
  onUpdateFloatingMenuItem: ['update_admin_launcher_floating_menu_item', ['itemId', 'item'], 'floatingMenu'],
  onDeleteFloatingMenuItem: ['delete_admin_launcher_floating_menu_item', ['itemId'], 'floatingMenu'],
  onReorderFloatingMenuItems: ['reorder_admin_launcher_floating_menu', ['itemIds'], 'floatingMenu'],
  onCreateNews: ['create_admin_launcher_news', ['news'], 'news'],
  onUpdateNews: ['update_admin_launcher_news', ['newsId', 'news'], 'news'],
  onDeleteNews: ['delete_admin_launcher_news', ['newsId'], 'news'],
  onReorderNews: ['reorder_admin_launcher_news', ['newsIds'], 'news'],
} as const satisfies Record<string, readonly [string, readonly string[], Collection]>;

// Deletes and reorders resolve to nothing; creates and updates to the reply.
const RESOLVES_TO_NOTHING = /^on(Delete|Reorder)/;

const BROWSE = {
  onBrowseImage: ['pick_launcher_slide_image', 'upload_admin_launcher_slide_asset'],
  onBrowseNewsImage: ['pick_launcher_news_image', 'upload_admin_launcher_news_asset'],
} as const;

type ChangeName = keyof typeof CHANGES;
type BrowseName = keyof typeof BROWSE;
export type AdminOperations = Record<ChangeName, (...args: unknown[]) => Promise<unknown>> &
  Record<BrowseName, (currentPath: string | null) => Promise<unknown>>;

export const ADMIN_OPERATION_NAMES = [...Object.keys(CHANGES), ...Object.keys(BROWSE)] as Array<ChangeName | BrowseName>;

export function createContentStore(deps: ContentStoreDeps = defaultDeps) {
  const runtime = deps.isRuntime();
  const content: Cell<PublicContentState> = createCell<PublicContentState>({
    slides: FALLBACK_SLIDES,
    floatingMenu: [],
    headerMenu: [],
    news: null,
    newsFallback: !runtime,
    newsReady: !runtime,
  });
  const admin: Cell<AdminContentState> = createCell<AdminContentState>({
    access: null,
    ...EMPTY_ADMIN_LISTS,
    busy: false,
    error: null,
  });
  // Mounted views; with none left nothing more is written (a StrictMode
  // remount attaches again before any reply can land).
  let attached = 0;
  let loaded = false;
  // Bumped at every session change: writes of an older check are dropped.
  let generation = 0;
  let session: SavedAuthSession | null = null;
  const gone = () => attached === 0;

  const newsFailed = (text: string, reason: unknown) => {
    deps.warn(text, reason);
    content.set({ news: null, newsFallback: true, newsReady: true });
  };

  const reloads: Record<Collection, () => Promise<void>> = {
    async slides() {
      if (!deps.isRuntime()) return;
      const reply = await list<LauncherSlideOutput>(deps.invoke('get_launcher_slides'));
      content.set({ slides: reply.length > 0 ? sortByOrderIndex(reply) : FALLBACK_SLIDES });
    },
    async floatingMenu() {
      if (!deps.isRuntime()) return void content.set({ floatingMenu: [] });
      try {
        content.set({ floatingMenu: sortByOrderIndex(await list<LauncherFloatingMenuItemOutput>(deps.invoke('get_launcher_floating_menu'))) });
      } catch (error) {
        deps.warn('Failed to refresh launcher floating menu:', error);
        content.set({ floatingMenu: [] });
      }
    },
    async headerMenu() {
      if (!deps.isRuntime()) return void content.set({ headerMenu: [] });
      try {
        content.set({ headerMenu: sortByOrderIndex(await list<LauncherHeaderMenuItemOutput>(deps.invoke('get_launcher_header_menu'))) });
      } catch (error) {
        deps.warn('Failed to refresh launcher header menu:', error);
        content.set({ headerMenu: [] });
      }
    },
    async news() {
      if (!deps.isRuntime()) return void content.set({ newsFallback: true, newsReady: true });
      try {
        const reply = await list<LauncherNewsOutput>(deps.invoke('get_launcher_news'));
        content.set({ news: sortNewsItems(reply), newsFallback: false, newsReady: true });
      } catch (error) {
        newsFailed('Failed to refresh launcher news:', error);
      }
    },
  };

  async function loadPublicContent(): Promise<void> {
    if (loaded) return;
    loaded = true;
    if (!deps.isRuntime()) {
      content.set({ newsFallback: true });
      return;
    }
    const [slides, floating, header, news] = await Promise.allSettled([
      list<LauncherSlideOutput>(deps.invoke('get_launcher_slides')),
      list<LauncherFloatingMenuItemOutput>(deps.invoke('get_launcher_floating_menu')),
      list<LauncherHeaderMenuItemOutput>(deps.invoke('get_launcher_header_menu')),
      list<LauncherNewsOutput>(deps.invoke('get_launcher_news')),
    ]);
    if (gone()) return;
    const next: Partial<PublicContentState> = {};
    if (slides.status === 'fulfilled') {
      if (slides.value.length > 0) next.slides = sortByOrderIndex(slides.value);
    } else {
      deps.warn('Failed to load launcher slides:', slides.reason);
    }
    if (floating.status === 'fulfilled') {
      next.floatingMenu = sortByOrderIndex(floating.value);
    } else {
      deps.warn('Failed to load launcher floating menu:', floating.reason);
      next.floatingMenu = [];
    }
    if (header.status === 'fulfilled') {
      next.headerMenu = sortByOrderIndex(header.value);
    } else {
      deps.warn('Failed to load launcher header menu:', header.reason);
      next.headerMenu = [];
    }
    if (news.status === 'fulfilled') {
      Object.assign(next, { news: sortNewsItems(news.value), newsFallback: false, newsReady: true });
    } else {
      deps.warn('Failed to load launcher news:', news.reason);
      Object.assign(next, { news: null, newsFallback: true, newsReady: true });
    }
    content.set(next);
  }

  // Access, then the four administration copies when the account may manage
  // content. Throws the first failure; writes only while `gen` is current.
  async function loadAdministration(auth: LauncherAdminAuthInput, gen: number): Promise<void> {
    const payload = { payload: auth };
    const access = await deps.invoke<LauncherAdminAccessOutput | null>('get_launcher_admin_access', payload);
    if (access === null || typeof access !== 'object') throw new Error(NO_ACCESS_RECORD);
    if (gen !== generation || gone()) return;
    admin.set({ access, error: null });
    if (!access.canManageLauncherContent) {
      admin.set(EMPTY_ADMIN_LISTS);
      return;
    }
    const [slides, floatingMenu, headerMenu, news] = await Promise.all([
      list<LauncherSlideOutput>(deps.invoke('get_admin_launcher_slides', payload)),
      list<LauncherFloatingMenuItemOutput>(deps.invoke('get_admin_launcher_floating_menu', payload)),
      list<LauncherHeaderMenuItemOutput>(deps.invoke('get_admin_launcher_header_menu', payload)),
      list<LauncherNewsOutput>(deps.invoke('get_admin_launcher_news', payload)),
    ]);
    if (gen !== generation || gone()) return;
    admin.set({
      slides: sortByOrderIndex(slides),
      floatingMenu: sortByOrderIndex(floatingMenu),
      headerMenu: sortByOrderIndex(headerMenu),
      news: sortAdminNewsItems(news),
    });
  }

  async function setSession(next: SavedAuthSession | null): Promise<void> {
    session = next;
    const gen = ++generation;
    if (!next || !deps.isRuntime()) {
      admin.set({ access: null, ...EMPTY_ADMIN_LISTS, error: null, busy: false });
      return;
    }
    admin.set({ busy: true });
    try {
      await loadAdministration(adminAuthFor(next), gen);
    } catch (error) {
      if (gen === generation && !gone()) {
        admin.set({ access: null, ...EMPTY_ADMIN_LISTS, error: adminErrorText(error) });
      }
    } finally {
      if (gen === generation && !gone()) admin.set({ busy: false });
    }
  }

  async function operate<T>(body: (auth: LauncherAdminAuthInput) => Promise<T>): Promise<T> {
    if (!session) throw new Error(ADMIN_SESSION_MISSING);
    admin.set({ busy: true, error: null });
    try {
      return await body(adminAuthFor(session));
    } catch (error) {
      admin.set({ error: adminErrorText(error) });
      throw error;
    } finally {
      admin.set({ busy: false });
    }
  }

  const operations = {} as AdminOperations;
  for (const [name, [command, keys, collection]] of Object.entries(CHANGES) as Array<[ChangeName, (typeof CHANGES)[ChangeName]]>) {
    operations[name] = (...args: unknown[]) =>
      operate(async (auth) => {
        const payload: Record<string, unknown> = { auth };
        (keys as readonly string[]).forEach((key, i) => (payload[key] = args[i]));
        const reply = await deps.invoke(command, { payload });
        // The change stands: a failed reload is shown apart and the caller
        // still learns the reply, so a create is never saved twice.
        const gen = generation;
        const reloaded = await Promise.allSettled([reloads[collection](), loadAdministration(auth, gen)]);
        const failed = reloaded.find((r): r is PromiseRejectedResult => r.status === 'rejected');
        if (failed) admin.set({ error: adminErrorText(failed.reason) });
        return RESOLVES_TO_NOTHING.test(name) ? undefined : reply;
      });
  }
  for (const [name, [picker, upload]] of Object.entries(BROWSE) as Array<[BrowseName, (typeof BROWSE)[BrowseName]]>) {
    operations[name] = (currentPath) =>
      operate(async (auth) => {
        const filePath = await deps.invoke<string | null>(picker, { currentPath });
        if (filePath === null || filePath === undefined) return undefined;
        return deps.invoke(upload, { payload: { auth, filePath } });
      });
  }

  return {
    content,
    admin,
    loadPublicContent,
    setSession,
    operations,
    reloads,
    attach() {
      attached += 1;
      return () => {
        attached -= 1;
      };
    },
  };
}

export type ContentStore = ReturnType<typeof createContentStore>;
