// @vitest-environment jsdom
import '../testing/page';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flush, installFakeBridge, type FakeBridge } from '../testing/fakeBridge';
import { LauncherApp } from './LauncherApp';
// The signed-in page is a lazy chunk: loaded here once, at collection, so no
// test's wait pays for compiling it on a loaded machine.
import './MainPage';
import '../content/store';

vi.mock('./main/HeroParticles', () => ({
  HeroParticles: () => <div data-testid="hero-particles" aria-hidden="true" />,
  prepareParticleEngine: () => Promise.resolve(),
}));

const account = (username: string) => ({ uid: 7, username, email: null, donateCoin: 1234 });
const saved = (username: string) => ({ authToken: `tok-${username}`, account: account(username), remembered: true, loggedInAt: '2026-01-01T00:00:00.000Z' });
const status = { isOnline: true, status: 'online', totalConnectedPlayers: 801, veythPlayers: 412, ombrathiPlayers: 389, onlinePlayers: 801, maxPlayers: 2000, refreshedAt: '2026-01-01T10:00:00Z', version: '1.0.0' };
const item = (id: string, orderIndex: number, label: string, isActive = true) => ({ id, labelTranslations: { en: label }, href: `https://example.test/${id}`, orderIndex, isActive });
const news = (i: number) => ({
  id: `news-${i}`,
  category: 'update',
  severity: 'info',
  titleTranslations: { en: `Title ${i}` },
  summaryTranslations: { en: `Summary ${i}` },
  bodyTranslations: { en: `<p>Body ${i} <a href="https://example.test/body-${i}">link</a></p>` },
  tagTranslations: {},
  ctaLabelTranslations: {},
  imageKey: null,
  imagePath: null,
  ctaUrl: null,
  authorLabel: 'Team',
  publishedAt: '2026-01-01T00:00:00Z',
  isPinned: false,
  isFeatured: false,
  isActive: true,
  orderIndex: i,
});

let bridge: FakeBridge;
beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  bridge = installFakeBridge();
});
afterEach(() => {
  cleanup();
  bridge.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function signedIn(username: string, canManage: boolean) {
  bridge.script('load_saved_auth_session', { resolve: saved(username) });
  bridge.script('get_public_server_status', { resolve: status });
  bridge.script('probe_api', { resolve: { apiBaseUrl: 'http://127.0.0.1:9', status: 'ok', service: 'dev', timestamp: '2026-01-01T00:00:00Z' } });
  bridge.script('get_runtime_config', { resolve: { launcherVersion: '0.9.9', defaultGameWorkingDirectory: null } });
  bridge.script('get_launcher_header_menu', { resolve: [item('forum', 2, 'Forum'), item('off', 0, 'Off', false), item('home', 1, 'Home')] });
  bridge.script('get_launcher_floating_menu', { resolve: [item('vote', 1, 'Vote'), item('discord', 0, 'Discord')] });
  bridge.script('get_launcher_slides', { resolve: [] });
  bridge.script('get_launcher_news', { resolve: Array.from({ length: 8 }, (_, i) => news(i)) });
  bridge.script('get_launcher_admin_access', { resolve: { canManageLauncherContent: canManage, qualifyingCharacterCount: 1 } });
  for (const list of ['slides', 'news', 'header_menu', 'floating_menu']) bridge.script(`get_admin_launcher_${list}`, { resolve: [] });
  render(<LauncherApp />);
}

const opened = () => bridge.calls.filter((c) => c.name === 'open_external_url').map((c) => (c.args as { url: string }).url);

describe('the main page', () => {
  it('shows the active header items in order, the status and the balance; a link opens once', async () => {
    signedIn('demo', false);
    await screen.findByTestId('main-page', {}, { timeout: 20000 });
    await waitFor(() => expect(screen.getAllByTestId('header-nav-link').map((a) => a.textContent)).toEqual(['Home', 'Forum']));
    await waitFor(() => expect(screen.getByTestId('server-status-badge').textContent).toBe('ONLINE'));
    expect(screen.getByTestId('server-status-hint').textContent).toBe('801 players');
    expect(screen.getByTestId('balance').textContent).toBe('1,234');
    expect(screen.getAllByTestId('floating-menu-item').map((a) => a.getAttribute('aria-label'))).toEqual(['Discord', 'Vote']);
    const link = screen.getAllByTestId('header-nav-link')[0];
    const click = new MouseEvent('click', { bubbles: true, cancelable: true });
    link.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
    fireEvent.click(screen.getAllByTestId('floating-menu-item')[1]);
    await flush();
    expect(opened()).toEqual(['https://example.test/home', 'https://example.test/vote']);
    expect(screen.queryByTestId('admin-badge')).toBeNull();
  });

  it('opens and closes the status popover by keyboard and by a press outside', async () => {
    signedIn('demo', false);
    const trigger = await screen.findByTestId('server-status-trigger', {}, { timeout: 20000 });
    await waitFor(() => expect(screen.getByTestId('server-status-badge').textContent).toBe('ONLINE'));
    fireEvent.click(trigger);
    const panel = await screen.findByTestId('server-status-popover');
    expect(trigger.getAttribute('aria-expanded')).toBe('true');
    expect(within(panel).getByTestId('status-connected').textContent).toBe('801');
    expect(within(panel).getByTestId('faction-veyth-count').textContent).toBe('412');
    expect(within(panel).getByTestId('faction-ombrathis-count').textContent).toBe('389');
    expect(['status-connected-label', 'status-race-label', 'status-last-update-label'].map((id) => within(panel).getByTestId(id).textContent)).toEqual([
      'Connected Players',
      'Race Distribution',
      'Last Update',
    ]);
    fireEvent.keyDown(document, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByTestId('server-status-popover')).toBeNull());
    expect(document.activeElement).toBe(trigger);
    expect(trigger.getAttribute('aria-expanded')).toBe('false');
    fireEvent.click(trigger);
    await screen.findByTestId('server-status-popover');
    fireEvent.mouseDown(screen.getByTestId('hero'));
    await waitFor(() => expect(screen.queryByTestId('server-status-popover')).toBeNull());
  });

  it('offers the administration entry to a content manager only; Escape closes the account menu', async () => {
    signedIn('admin', true);
    const account = await screen.findByTestId('account-button', {}, { timeout: 20000 });
    await screen.findByTestId('admin-badge');
    fireEvent.click(account);
    expect(account.getAttribute('aria-expanded')).toBe('true');
    expect(screen.getByTestId('open-admin')).toBeTruthy();
    fireEvent.click(screen.getByTestId('open-admin'));
    await waitFor(() => expect(document.querySelector('[data-admin-open="true"]')).not.toBeNull());
    // The panel is a chunk of its own and takes focus when it arrives: a late
    // arrival would take it from the account button after the Escape below.
    await screen.findByTestId('admin-panel', {}, { timeout: 20000 });
    fireEvent.click(account);
    const menu = await screen.findByTestId('account-menu');
    expect(within(menu).getByTestId('account-menu-corners').children).toHaveLength(4);
    fireEvent.keyDown(document, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByTestId('account-menu')).toBeNull());
    expect(document.activeElement).toBe(account);
  });

  it('lists eight news items as a lead card, six cards and More News; the dialog keeps focus and hands links on', async () => {
    signedIn('demo', false);
    const lead = await screen.findByTestId('news-lead', {}, { timeout: 20000 });
    expect(screen.getAllByTestId('news-card')).toHaveLength(6);
    fireEvent.click(screen.getByTestId('news-more'));
    expect(screen.getAllByTestId('news-card')).toHaveLength(7);
    fireEvent.click(lead);
    const dialog = await screen.findByRole('dialog', { name: 'Title 0' });
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(document.activeElement).toBe(dialog);
    expect(document.body.style.overflow).toBe('hidden');
    const bodyLink = within(dialog).getByRole('link', { name: 'link' });
    const click = new MouseEvent('click', { bubbles: true, cancelable: true });
    bodyLink.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
    await flush();
    expect(opened()).toEqual(['https://example.test/body-0']);
    fireEvent.click(within(dialog).getByTestId('news-next'));
    await screen.findByRole('dialog', { name: 'Title 1' });
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(document.body.style.overflow).toBe('');
    await waitFor(() => expect(document.activeElement?.getAttribute('data-news-id')).toBe('news-1'));
  });

  it('falls back everywhere when every list fails, and switches a stored developer mode off', async () => {
    bridge.script('load_saved_auth_session', { resolve: saved('demo') });
    bridge.script('load_launcher_settings', { resolve: JSON.stringify({ developerModeEnabled: true }) });
    for (const name of ['get_launcher_slides', 'get_launcher_news', 'get_launcher_header_menu', 'get_launcher_floating_menu']) {
      bridge.script(name, { reject: { message: 'Service down.', code: 'SECURITY_API_REQUEST_UNREACHABLE' } });
    }
    render(<LauncherApp />);
    await screen.findByTestId('main-page', {}, { timeout: 20000 });
    await waitFor(() => expect(screen.getByTestId('hero-title').textContent).toBe('Nerrow Stronghold'));
    expect(screen.getAllByTestId('header-nav-link').map((a) => a.textContent)).toEqual(['SHOP', 'FORUM', 'RANKINGS', 'SUPPORT']);
    expect(screen.getAllByTestId('floating-menu-item').map((a) => a.getAttribute('aria-label'))).toEqual(['Web Portal', 'Discord']);
    await waitFor(() => expect(screen.getByTestId('news-lead').textContent).toContain('Siege of the Nerrow Gate'));
    fireEvent.click(screen.getAllByTestId('floating-menu-item')[0]);
    await flush();
    expect(opened()).toEqual([]);
    await waitFor(() => {
      const saves = bridge.calls.filter((c) => c.name === 'save_launcher_settings');
      expect(saves.length).toBeGreaterThan(0);
      expect((saves.at(-1)!.args as { settings: { developerModeEnabled: boolean } }).settings.developerModeEnabled).toBe(false);
    });
  });
});

describe('the hero carousel', () => {
  it('advances every 10 s and starts the timer afresh after a navigation', async () => {
    bridge.script('load_saved_auth_session', { resolve: saved('demo') });
    const slide = (id: string, orderIndex: number) => ({ id, imageKey: 'ithral-beacon', imagePath: null, legacyCopyKey: null, titles: { en: id }, descriptions: {}, orderIndex, isActive: true });
    bridge.script('get_launcher_slides', { resolve: [slide('a', 0), slide('b', 1), slide('c', 2)] });
    render(<LauncherApp />);
    await screen.findByTestId('main-page', {}, { timeout: 20000 });
    await waitFor(() => expect(screen.getAllByTestId('slide-card')).toHaveLength(3));
    vi.useFakeTimers();
    const hero = () => screen.getByTestId('hero').getAttribute('data-slide-id');
    const advance = (ms: number) => act(async () => void vi.advanceTimersByTime(ms));
    // The timer in place before the fake clock is replaced by the first navigation.
    fireEvent.click(screen.getByTestId('slide-prev'));
    expect(hero()).toBe('c');
    await advance(10000);
    expect(hero()).toBe('a');
    await advance(9000);
    fireEvent.click(screen.getAllByTestId('slide-card')[2]);
    expect(hero()).toBe('c');
    await advance(9999);
    expect(hero()).toBe('c');
    await advance(1);
    expect(hero()).toBe('a');
    fireEvent.click(screen.getByTestId('slide-next'));
    expect(hero()).toBe('b');
  });
});

describe('a running game', () => {
  it('turns the page light: no news, the low-power panel, Play locked', async () => {
    bridge.script('get_game_process_state', { resolve: { pid: 4242, isRunning: true } });
    signedIn('demo', false);
    await screen.findByTestId('hero-low-power', {}, { timeout: 20000 });
    expect(screen.queryByTestId('news-lead')).toBeNull();
    const play = screen.getByTestId('play-button');
    expect(play.hasAttribute('disabled')).toBe(true);
    expect(play.getAttribute('aria-busy')).toBe('false');
    expect(screen.getByTestId('status-line').textContent).toContain('Configure the game folder');
  });
});

