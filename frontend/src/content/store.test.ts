import { describe, expect, it, vi } from 'vitest';
import type { SavedAuthSession } from '../controller/savedSession';
import { flush } from '../testing/fakeBridge';
import { ADMIN_OPERATION_NAMES, ADMIN_SESSION_MISSING, createContentStore, type ContentStoreDeps } from './store';
import { FALLBACK_SLIDES } from './slides';

type Handler = (args: unknown) => unknown;

// A scripted launcher: each command answers from a handler (a thrown value
// rejects); every call is logged.
function launcher(handlers: Record<string, Handler> = {}, runtime = true, attached = true) {
  const calls: Array<{ name: string; args: unknown }> = [];
  const warnings: string[] = [];
  const deps: ContentStoreDeps = {
    isRuntime: () => runtime,
    invoke: (async (name: string, args?: unknown) => {
      calls.push({ name, args });
      const handler = handlers[name];
      return handler ? handler(args) : [];
    }) as ContentStoreDeps['invoke'],
    warn: (text) => warnings.push(text),
  };
  const store = createContentStore(deps);
  if (attached) store.attach();
  return { store, calls, warnings, names: () => calls.map((c) => c.name) };
}

const fail = (message: string) => () => {
  throw { message, code: 'SECURITY_API_REQUEST_UNREACHABLE' };
};
const slide = (id: string, orderIndex: number) => ({ ...FALLBACK_SLIDES[0], id, orderIndex });
const menuItem = (id: string, orderIndex: number) => ({ id, labelTranslations: { en: id }, href: '#', orderIndex, isActive: true });
const newsItem = (id: string, orderIndex: number, isPinned = false) => ({ id, orderIndex, isPinned, isFeatured: false, publishedAt: '2026-01-01T00:00:00Z' });
const session = (username: string): SavedAuthSession => ({
  authToken: `token-${username}`,
  account: { uid: 1, username, email: null, donateCoin: 0 },
  remembered: false,
  loggedInAt: '2026-01-01T00:00:00Z',
});

describe('public content', () => {
  it('loads the four lists side by side, sorted', async () => {
    const { store, names } = launcher({
      get_launcher_slides: () => [slide('b', 1), slide('a1', 0), slide('a2', 0)],
      get_launcher_header_menu: () => [menuItem('h2', 2), menuItem('h1', 1)],
      get_launcher_floating_menu: () => [menuItem('f1', 1), menuItem('f0', 0)],
      get_launcher_news: () => [newsItem('late', 5, true), newsItem('early', 0)],
    });
    await store.loadPublicContent();
    await store.loadPublicContent();
    const c = store.content.get();
    expect(names()).toEqual(['get_launcher_slides', 'get_launcher_floating_menu', 'get_launcher_header_menu', 'get_launcher_news']);
    expect(c.slides.map((s) => s.id)).toEqual(['a1', 'a2', 'b']);
    expect(c.headerMenu.map((s) => s.id)).toEqual(['h1', 'h2']);
    expect(c.floatingMenu.map((s) => s.id)).toEqual(['f0', 'f1']);
    expect(c.news!.map((s) => s.id)).toEqual(['late', 'early']);
    expect([c.newsFallback, c.newsReady]).toEqual([false, true]);
  });

  it('falls back list by list when every one fails, with a warning each', async () => {
    const { store, warnings } = launcher({
      get_launcher_slides: fail('down'),
      get_launcher_header_menu: fail('down'),
      get_launcher_floating_menu: fail('down'),
      get_launcher_news: fail('down'),
    });
    await store.loadPublicContent();
    expect(store.content.get()).toEqual({ slides: FALLBACK_SLIDES, floatingMenu: [], headerMenu: [], news: null, newsFallback: true, newsReady: true });
    expect(warnings.sort()).toEqual([
      'Failed to load launcher floating menu:',
      'Failed to load launcher header menu:',
      'Failed to load launcher news:',
      'Failed to load launcher slides:',
    ]);
  });

  it('keeps the fallback slide for an empty reply; writes nothing while no view holds the store', async () => {
    const { store } = launcher({ get_launcher_slides: () => [] });
    await store.loadPublicContent();
    expect(store.content.get().slides).toBe(FALLBACK_SLIDES);
    const late = launcher({ get_launcher_news: () => [newsItem('n', 0)] }, true, false);
    const pending = late.store.loadPublicContent();
    await pending;
    expect(late.store.content.get()).toMatchObject({ news: null, newsReady: false });
  });

  it('outside the shell asks nothing and shows the samples', async () => {
    const { store, calls } = launcher({}, false);
    await store.loadPublicContent();
    await store.setSession(session('demo'));
    expect(calls).toEqual([]);
    expect(store.content.get()).toMatchObject({ newsFallback: true, newsReady: true, slides: FALLBACK_SLIDES });
    expect(store.admin.get().access).toBeNull();
  });
});

describe('administration access', () => {
  const adminHandlers = (can: boolean): Record<string, Handler> => ({
    get_launcher_admin_access: () => ({ canManageLauncherContent: can, qualifyingCharacterCount: 3 }),
    get_admin_launcher_slides: () => [slide('s2', 2), slide('s1', 1)],
    get_admin_launcher_news: () => [newsItem('pinned', 9, true), newsItem('first', 0)],
    get_admin_launcher_header_menu: () => [menuItem('h', 0)],
    get_admin_launcher_floating_menu: () => [menuItem('f', 0)],
  });

  it('loads the four administration copies for a content manager, in the administration order', async () => {
    const { store, calls } = launcher(adminHandlers(true));
    await store.setSession(session('admin'));
    const a = store.admin.get();
    expect(a.access).toEqual({ canManageLauncherContent: true, qualifyingCharacterCount: 3 });
    expect(a.slides.map((s) => s.id)).toEqual(['s1', 's2']);
    expect(a.news.map((s) => s.id)).toEqual(['first', 'pinned']);
    expect(a.busy).toBe(false);
    expect(calls[0]).toEqual({ name: 'get_launcher_admin_access', args: { payload: { authToken: 'token-admin', accountUsername: 'admin' } } });
  });

  it('leaves the copies empty for an account that may not manage content', async () => {
    const { store, names } = launcher(adminHandlers(false));
    await store.setSession(session('demo'));
    expect(names()).toEqual(['get_launcher_admin_access']);
    expect(store.admin.get()).toMatchObject({ access: { canManageLauncherContent: false }, slides: [], news: [], busy: false });
  });

  it('resets everything when one administration list fails', async () => {
    const { store } = launcher({ ...adminHandlers(true), get_admin_launcher_news: fail('News list refused.') });
    await store.setSession(session('admin'));
    expect(store.admin.get()).toMatchObject({ access: null, slides: [], headerMenu: [], error: 'News list refused.', busy: false });
  });

  it('drops a check overtaken by a session change', async () => {
    let release!: (v: unknown) => void;
    const handlers = adminHandlers(true);
    const { store } = launcher({
      ...handlers,
      get_launcher_admin_access: (args) =>
        (args as { payload: { accountUsername: string } }).payload.accountUsername === 'admin'
          ? new Promise((r) => (release = r))
          : { canManageLauncherContent: false, qualifyingCharacterCount: 0 },
    });
    const first = store.setSession(session('admin'));
    await flush();
    await store.setSession(session('demo'));
    release({ canManageLauncherContent: true, qualifyingCharacterCount: 1 });
    await first;
    expect(store.admin.get()).toMatchObject({ access: { canManageLauncherContent: false }, slides: [] });
    await store.setSession(null);
    expect(store.admin.get().access).toBeNull();
  });
});

describe('administration operations', () => {
  const auth = { authToken: 'token-admin', accountUsername: 'admin' };
  // Operation → command, payload after `auth`, public reload, what it resolves to.
  const table: Array<[string, unknown[], string, Record<string, unknown>, string, 'reply' | 'nothing']> = [
    ['onCreate', [{ t: 1 }], 'create_admin_launcher_slide', { slide: { t: 1 } }, 'get_launcher_slides', 'reply'],
    ['onUpdate', ['s1', { t: 1 }], 'update_admin_launcher_slide', { slideId: 's1', slide: { t: 1 } }, 'get_launcher_slides', 'reply'],
    ['onDelete', ['s1'], 'delete_admin_launcher_slide', { slideId: 's1' }, 'get_launcher_slides', 'nothing'],
    ['onReorder', [['b', 'a']], 'reorder_admin_launcher_slides', { slideIds: ['b', 'a'] }, 'get_launcher_slides', 'nothing'],
    ['onCreateHeaderMenuItem', [{ h: 1 }], 'create_admin_launcher_header_menu_item', { item: { h: 1 } }, 'get_launcher_header_menu', 'reply'],
    ['onUpdateHeaderMenuItem', ['h', { h: 1 }], 'update_admin_launcher_header_menu_item', { itemId: 'h', item: { h: 1 } }, 'get_launcher_header_menu', 'reply'],
    ['onDeleteHeaderMenuItem', ['h'], 'delete_admin_launcher_header_menu_item', { itemId: 'h' }, 'get_launcher_header_menu', 'nothing'],
    ['onReorderHeaderMenuItems', [['h']], 'reorder_admin_launcher_header_menu', { itemIds: ['h'] }, 'get_launcher_header_menu', 'nothing'],
    ['onCreateFloatingMenuItem', [{ f: 1 }], 'create_admin_launcher_floating_menu_item', { item: { f: 1 } }, 'get_launcher_floating_menu', 'reply'],
    ['onUpdateFloatingMenuItem', ['f', { f: 1 }], 'update_admin_launcher_floating_menu_item', { itemId: 'f', item: { f: 1 } }, 'get_launcher_floating_menu', 'reply'],
    ['onDeleteFloatingMenuItem', ['f'], 'delete_admin_launcher_floating_menu_item', { itemId: 'f' }, 'get_launcher_floating_menu', 'nothing'],
    ['onReorderFloatingMenuItems', [['f']], 'reorder_admin_launcher_floating_menu', { itemIds: ['f'] }, 'get_launcher_floating_menu', 'nothing'],
    ['onCreateNews', [{ n: 1 }], 'create_admin_launcher_news', { news: { n: 1 } }, 'get_launcher_news', 'reply'],
    ['onUpdateNews', ['n', { n: 1 }], 'update_admin_launcher_news', { newsId: 'n', news: { n: 1 } }, 'get_launcher_news', 'reply'],
    ['onDeleteNews', ['n'], 'delete_admin_launcher_news', { newsId: 'n' }, 'get_launcher_news', 'nothing'],
    ['onReorderNews', [['n']], 'reorder_admin_launcher_news', { newsIds: ['n'] }, 'get_launcher_news', 'nothing'],
  ];

  it('the table covers every change operation', () => {
    expect(table.map((row) => row[0]).sort()).toEqual(ADMIN_OPERATION_NAMES.filter((n) => !n.startsWith('onBrowse')).sort());
  });

  it.each(table)('%s sends its payload, then reloads its list and the administration', async (name, args, command, keys, reload, resolves) => {
    const { store, calls, names } = launcher({
      [command]: () => ({ id: 'reply' }),
      get_launcher_admin_access: () => ({ canManageLauncherContent: true, qualifyingCharacterCount: 0 }),
    });
    await store.setSession(session('admin'));
    calls.length = 0;
    const result = await (store.operations as Record<string, (...a: unknown[]) => Promise<unknown>>)[name](...args);
    expect(calls[0]).toEqual({ name: command, args: { payload: { auth, ...keys } } });
    expect(names().slice(1).sort()).toEqual(
      [reload, 'get_launcher_admin_access', 'get_admin_launcher_slides', 'get_admin_launcher_floating_menu', 'get_admin_launcher_header_menu', 'get_admin_launcher_news'].sort(),
    );
    expect(result).toEqual(resolves === 'reply' ? { id: 'reply' } : undefined);
    expect(store.admin.get()).toMatchObject({ busy: false, error: null });
  });

  it('a failed command fails the operation and shows its message', async () => {
    const { store, names } = launcher({ create_admin_launcher_news: fail('Launcher news title must not be empty.') });
    await store.setSession(session('admin'));
    await expect(store.operations.onCreateNews({})).rejects.toMatchObject({ message: 'Launcher news title must not be empty.' });
    expect(store.admin.get()).toMatchObject({ busy: false, error: 'Launcher news title must not be empty.' });
    expect(names()).not.toContain('get_launcher_news');
  });

  it('a change that stood but whose reload failed resolves with the reply and shows the reload error', async () => {
    const failing = launcher({
      get_launcher_admin_access: () => ({ canManageLauncherContent: true, qualifyingCharacterCount: 0 }),
      create_admin_launcher_slide: () => ({ id: 'created' }),
      get_launcher_slides: fail('Slides could not be reloaded.'),
    });
    await failing.store.setSession(session('admin'));
    await expect(failing.store.operations.onCreate({})).resolves.toEqual({ id: 'created' });
    expect(failing.store.admin.get()).toMatchObject({ error: 'Slides could not be reloaded.', busy: false });
    expect(failing.names().filter((n) => n === 'create_admin_launcher_slide')).toHaveLength(1);
  });

  it('without a session fails and sends nothing', async () => {
    const { store, calls } = launcher();
    await expect(store.operations.onDelete('x')).rejects.toThrow(ADMIN_SESSION_MISSING);
    await expect(store.operations.onBrowseImage(null)).rejects.toThrow(ADMIN_SESSION_MISSING);
    expect(calls).toEqual([]);
  });

  it.each([
    ['onBrowseImage', 'pick_launcher_slide_image', 'upload_admin_launcher_slide_asset'],
    ['onBrowseNewsImage', 'pick_launcher_news_image', 'upload_admin_launcher_news_asset'],
  ] as const)('%s picks, then uploads the picked file; a cancelled dialog uploads nothing', async (name, picker, upload) => {
    const picked = vi.fn().mockReturnValueOnce('/tmp/a.png').mockReturnValueOnce(null);
    const { store, calls, names } = launcher({ [picker]: picked, [upload]: () => ({ imagePath: 'http://x/a.png' }) });
    await store.setSession(session('admin'));
    calls.length = 0;
    await expect(store.operations[name]('/old.png')).resolves.toEqual({ imagePath: 'http://x/a.png' });
    expect(calls).toEqual([
      { name: picker, args: { currentPath: '/old.png' } },
      { name: upload, args: { payload: { auth, filePath: '/tmp/a.png' } } },
    ]);
    calls.length = 0;
    await expect(store.operations[name](null)).resolves.toBeUndefined();
    expect(names()).toEqual([picker]);
  });
});
