// The bar along the top of the signed-in page: logo and the published
// navigation, the server status trigger, the balance, the account menu and
// the window's own buttons; a press on its empty space moves the window.
import { AnimatePresence, motion } from 'framer-motion';
import { ChevronDown, Coins, LogOut, Minus, RadioTower, Settings, SlidersHorizontal, User, X } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type MouseEvent, type ReactNode } from 'react';
import { openExternalLink, startMainWindowDrag } from '../../bridge';
import type { AnchorRect, PublicServerStatusState } from '../../controller/publicStatus';
import { menuEntries } from '../../content/menus';
import type { LauncherHeaderMenuItemOutput } from '../../content/records';
import { useI18n } from '../../i18n';
import { shouldStartWindowDrag } from '../window/dragArea';
import { balanceText, playerCount, statusBadge, statusHint } from './headerStatus';
import { SparkBorder } from './SparkBorder';
import { useDismiss } from './useDismiss';

export interface HeaderBarProps {
  logoSrc: string;
  headerMenuItems: LauncherHeaderMenuItemOutput[];
  playerLabel: string;
  donateCoin: unknown;
  publicStatus: PublicServerStatusState;
  isServerStatusOpen: boolean;
  canManageLauncherContent: boolean;
  // The game runs: the logo and the status dot rest.
  gameRunning: boolean;
  onServerStatusAnchorChange(rect: AnchorRect | null): void;
  onToggleServerStatus(): void;
  onOpenSettings(): void;
  onOpenAdmin(): void;
  onLogout(): void;
  onMinimize(): void;
  onCloseWindow(): void;
}

export const SCROLLED_AFTER_PX = 20;
const FOCUS = 'outline-none focus-visible:ring-2 focus-visible:ring-[#c8aa6e] focus-visible:ring-offset-2 focus-visible:ring-offset-[#010a13]';

function rectOf(el: HTMLElement | null): AnchorRect | null {
  if (!el) return null;
  const r = el.getBoundingClientRect();
  return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, width: r.width, height: r.height };
}

export function HeaderBar(props: HeaderBarProps) {
  const { content, language, formatNumber } = useI18n();
  const [scrolled, setScrolled] = useState(() => typeof window !== 'undefined' && window.scrollY > SCROLLED_AFTER_PX);
  const [menuOpen, setMenuOpen] = useState(false);
  const [accountHovered, setAccountHovered] = useState(false);
  const statusRef = useRef<HTMLButtonElement | null>(null);
  const accountRef = useRef<HTMLDivElement | null>(null);
  const accountButtonRef = useRef<HTMLButtonElement | null>(null);
  const reportAnchor = props.onServerStatusAnchorChange;

  const count = playerCount(props.publicStatus);
  const formattedCount = count === null ? null : formatNumber(count);
  const badge = statusBadge(props.publicStatus, content, props.gameRunning);
  const entries = menuEntries(props.headerMenuItems, content, language, content.header.navLinks.support);

  useEffect(() => {
    const onScroll = () => setScrolled(window.scrollY > SCROLLED_AFTER_PX);
    onScroll();
    window.addEventListener('scroll', onScroll, { passive: true });
    return () => window.removeEventListener('scroll', onScroll);
  }, []);

  useLayoutEffect(() => {
    reportAnchor(rectOf(statusRef.current));
  }, [reportAnchor, scrolled, props.isServerStatusOpen, props.playerLabel, formattedCount]);

  useEffect(() => {
    const onResize = () => reportAnchor(rectOf(statusRef.current));
    window.addEventListener('resize', onResize);
    return () => {
      window.removeEventListener('resize', onResize);
      reportAnchor(null);
    };
  }, [reportAnchor]);

  const closeMenu = useCallback(() => setMenuOpen(false), []);
  useDismiss(menuOpen, closeMenu, [accountRef], accountButtonRef);

  const onBarMouseDown = (event: MouseEvent<HTMLElement>) => {
    if (shouldStartWindowDrag(event)) startMainWindowDrag().catch(() => undefined);
  };

  const isAdmin = props.canManageLauncherContent;
  return (
    <header
      data-testid="header-bar"
      onMouseDown={onBarMouseDown}
      className="fixed inset-x-0 top-0 z-[60] h-20 select-none border-b border-[#1e282d]/80 px-6 md:px-8 lg:px-10"
    >
      {/* The blur lies on a layer of its own: WebKit clips what overflows an
          element with a backdrop filter, and the account menu hangs below the bar. */}
      <div
        aria-hidden="true"
        className={`pointer-events-none absolute inset-0 -z-10 transition-all duration-300 ${
          scrolled
            ? 'bg-[#010a13]/88 shadow-[0_18px_48px_rgba(0,0,0,0.52)] backdrop-blur-xl'
            : 'bg-gradient-to-b from-[rgba(1,10,19,0.82)] to-[rgba(1,10,19,0.62)] shadow-[0_10px_34px_rgba(0,0,0,0.28)] backdrop-blur-md'
        }`}
      />
      <div aria-hidden="true" className="pointer-events-none absolute inset-x-0 top-0 h-px bg-gradient-to-r from-transparent via-[#c8aa6e]/30 to-transparent" />
      <div aria-hidden="true" className="pointer-events-none absolute inset-x-0 bottom-0 h-px bg-gradient-to-r from-transparent via-[#c8aa6e]/20 to-transparent" />
      <div aria-hidden="true" className="pointer-events-none absolute left-0 top-0 h-full w-64 [background:radial-gradient(circle_at_left,rgba(200,170,110,0.10),transparent_70%)]" />
      <div aria-hidden="true" className="pointer-events-none absolute right-0 top-0 h-full w-64 [background:radial-gradient(circle_at_right,rgba(200,170,110,0.10),transparent_70%)]" />
      <div className="relative mx-auto flex h-full max-w-[1920px] items-center justify-between gap-6">
        <div className="flex items-center gap-10">
          <motion.div
            initial={{ opacity: 0, x: -20 }}
            animate={{ opacity: 1, x: 0, scale: scrolled ? 0.98 : 1 }}
            className="logo-shimmer"
            style={{ ['--logo-url' as string]: `url(${props.logoSrc})` }}
          >
            <img
              src={props.logoSrc}
              alt={content.app.logoAlt}
              draggable={false}
              className={`${scrolled ? 'h-9' : 'h-10'} w-auto drop-shadow-[0_0_8px_rgba(200,170,110,0.25)] transition-all duration-300`}
            />
          </motion.div>
          <nav aria-label="Launcher" className="hidden xl:block">
            <ul data-testid="header-nav" className="flex items-center gap-8">
              {entries.map((entry) => (
                <li key={entry.id}>
                  <a
                    href={entry.href}
                    data-testid="header-nav-link"
                    onClick={(event) => {
                      event.preventDefault();
                      if (entry.href !== '' && entry.href !== '#') void openExternalLink(entry.href);
                    }}
                    className={`group relative font-gaming text-[10px] tracking-[0.3em] transition-colors duration-300 hover:text-[#c8aa6e] hover:[text-shadow:0_0_10px_rgba(200,170,110,0.6)] ${
                      scrolled ? 'text-white/[0.62]' : 'text-white/50'
                    } ${FOCUS}`}
                  >
                    {entry.label}
                    <span className="absolute -bottom-1 left-1/2 h-px w-0 -translate-x-1/2 bg-[#c8aa6e] transition-all duration-300 group-hover:w-full" />
                  </a>
                </li>
              ))}
            </ul>
          </nav>
        </div>

        <div className="flex items-center gap-4">
          <button
            ref={statusRef}
            type="button"
            data-testid="server-status-trigger"
            data-server-status-trigger="true"
            aria-expanded={props.isServerStatusOpen}
            aria-haspopup="dialog"
            onClick={() => {
              setMenuOpen(false);
              reportAnchor(rectOf(statusRef.current));
              props.onToggleServerStatus();
            }}
            className={`flex items-center gap-3 border px-2 py-1 transition-colors ${
              props.isServerStatusOpen ? 'border-[#c8aa6e]/70' : 'border-transparent hover:border-[#1e282d]'
            } ${FOCUS}`}
          >
            <span className="relative flex h-9 w-9 items-center justify-center border border-[#1e282d] bg-[#091428]/70">
              <RadioTower size={16} color={badge.color} aria-hidden="true" />
              <motion.span
                aria-hidden="true"
                data-testid="server-status-dot"
                className="absolute right-1 top-1 h-1 w-1 rounded-full"
                style={{ backgroundColor: badge.color, boxShadow: badge.glow ? `0 0 8px ${badge.color}` : 'none' }}
                animate={badge.pulse ? { opacity: [0.55, 1, 0.55] } : { opacity: 1 }}
                transition={badge.pulse ? { duration: 2, repeat: Infinity, ease: 'easeInOut' } : { duration: 0 }}
              />
            </span>
            {/* Named by its visible words, so that the name holds what a
                speech user sees. */}
            <span className="sr-only">{`${content.header.serverStatusTitle}: `}</span>
            <span className="sr-only xl:hidden">{badge.label}</span>
            <span className="hidden flex-col items-start xl:flex">
              <span data-testid="server-status-badge" className="font-gaming text-[11px] font-bold uppercase" style={{ color: badge.color }}>
                {badge.label}
              </span>
              <span data-testid="server-status-hint" className="font-ui text-[9px] text-[#a09b8c]">
                {statusHint(props.publicStatus, content, formatNumber)}
              </span>
            </span>
            <ChevronDown
              size={14}
              aria-hidden="true"
              className={`hidden transition-transform xl:block ${props.isServerStatusOpen ? 'rotate-180 text-[#c8aa6e]' : 'text-[#a09b8c]'}`}
            />
          </button>

          <div className="hidden items-center gap-2 border border-[#1e282d] bg-[#091428]/60 px-3 py-1.5 md:flex">
            <Coins size={16} className="text-[#c8aa6e]" aria-hidden="true" />
            <span className="flex flex-col leading-tight">
              <span data-testid="balance" className="font-mono text-[13px] text-[#f0e6d2]">
                {balanceText(props.donateCoin, formatNumber)}
              </span>
              <span className="font-gaming text-[8px] text-[#a09b8c]">{content.header.ithralShards}</span>
            </span>
          </div>

          <div ref={accountRef} data-no-window-drag="true" className="relative">
            <button
              ref={accountButtonRef}
              type="button"
              data-testid="account-button"
              aria-expanded={menuOpen}
              aria-haspopup="menu"
              aria-label={props.playerLabel}
              onClick={() => setMenuOpen((open) => !open)}
              onMouseEnter={() => setAccountHovered(true)}
              onMouseLeave={() => setAccountHovered(false)}
              onFocus={() => setAccountHovered(true)}
              onBlur={() => setAccountHovered(false)}
              className={`relative flex items-center gap-3 border border-[#1e282d] bg-[#091428]/60 px-3 py-1.5 ${FOCUS}`}
            >
              <SparkBorder active={accountHovered || menuOpen} />
              {menuOpen && <GoldCorners size="h-2 w-2" />}
              <span className="relative flex h-8 w-8 rotate-45 items-center justify-center border border-[#c8aa6e]/50 bg-[#010a13]">
                <User size={14} className="-rotate-45 text-[#c8aa6e]" aria-hidden="true" />
                <span
                  aria-hidden="true"
                  className={`absolute -bottom-1 -right-1 h-2 w-2 border border-[#010a13] ${isAdmin ? 'bg-[#c8aa6e]' : 'bg-[#10b981]'}`}
                />
              </span>
              <span className="hidden items-center gap-2 lg:flex">
                <span
                  data-testid="player-label"
                  className={`max-w-[180px] truncate font-gaming text-[11px] uppercase ${isAdmin ? 'text-[#c8aa6e]' : 'text-[#f0e6d2]'}`}
                >
                  {props.playerLabel}
                </span>
                {isAdmin && (
                  <span data-testid="admin-badge" className="border border-[#c8aa6e]/50 px-1 font-ui text-[8px] text-[#c8aa6e]">
                    ADMIN
                  </span>
                )}
              </span>
              <ChevronDown size={14} aria-hidden="true" className={`text-[#a09b8c] transition-transform ${menuOpen ? 'rotate-180' : ''}`} />
            </button>
            <AnimatePresence>
              {menuOpen && (
                <motion.div
                  role="menu"
                  data-testid="account-menu"
                  aria-label={props.playerLabel}
                  initial={{ opacity: 0, y: 10, scale: 0.98 }}
                  animate={{ opacity: 1, y: 0, scale: 1 }}
                  exit={{ opacity: 0, y: 10, scale: 0.98 }}
                  transition={{ duration: 0.2 }}
                  className="absolute right-0 top-full mt-3 w-72 border border-[#c8aa6e]/40 bg-[#010a13]/95 p-2 shadow-2xl backdrop-blur-xl"
                >
                  <GoldCorners size="h-3 w-3" testId="account-menu-corners" />
                  {isAdmin && (
                    <MenuEntry
                      testId="open-admin"
                      icon={<SlidersHorizontal size={16} aria-hidden="true" />}
                      title="Launcher Content"
                      subtitle="Manage slides and launcher news"
                      onClick={() => {
                        // The dialog hands focus back to the menu's trigger.
                        accountButtonRef.current?.focus();
                        props.onOpenAdmin();
                        setMenuOpen(false);
                      }}
                    />
                  )}
                  <MenuEntry
                    testId="open-settings"
                    icon={<Settings size={16} aria-hidden="true" />}
                    title={content.header.launcherSettingsTitle}
                    subtitle={content.header.launcherSettingsSubtitle}
                    onClick={() => {
                      // The dialog hands focus back to the menu's trigger.
                      accountButtonRef.current?.focus();
                      props.onOpenSettings();
                      setMenuOpen(false);
                    }}
                  />
                  <button
                    type="button"
                    role="menuitem"
                    data-testid="logout"
                    onClick={props.onLogout}
                    className={`mt-2 flex w-full items-center gap-3 border border-[#ef4444]/30 bg-[#ef4444]/10 px-3 py-2 font-gaming text-xs text-[#fca5a5] hover:bg-[#ef4444]/20 ${FOCUS}`}
                  >
                    <LogOut size={14} aria-hidden="true" />
                    {content.header.logout}
                  </button>
                </motion.div>
              )}
            </AnimatePresence>
          </div>

          <div className="flex items-center gap-1 border-l border-[#1e282d] pl-3">
            <button
              type="button"
              data-testid="minimize-window"
              aria-label={content.header.minimizeWindow}
              title={content.header.minimizeWindow}
              onClick={props.onMinimize}
              className={`flex h-8 w-8 items-center justify-center text-[#a09b8c] hover:bg-white/5 hover:text-[#f0e6d2] ${FOCUS}`}
            >
              <Minus size={16} aria-hidden="true" />
            </button>
            <button
              type="button"
              data-testid="close-window"
              aria-label={content.header.closeWindow}
              title={content.header.closeWindow}
              onClick={props.onCloseWindow}
              className={`flex h-8 w-8 items-center justify-center text-[#a09b8c] hover:bg-[#ef4444]/20 hover:text-[#ef4444] ${FOCUS}`}
            >
              <X size={16} aria-hidden="true" />
            </button>
          </div>
        </div>
      </div>
    </header>
  );
}

function MenuEntry(props: { testId: string; icon: ReactNode; title: string; subtitle: string; onClick(): void }) {
  return (
    <button
      type="button"
      role="menuitem"
      data-testid={props.testId}
      onClick={props.onClick}
      className={`flex w-full items-center gap-3 px-3 py-2 text-left hover:bg-[#c8aa6e]/10 ${FOCUS}`}
    >
      <span className="text-[#c8aa6e]">{props.icon}</span>
      <span className="flex flex-col">
        <span className="font-gaming text-xs text-[#f0e6d2]">{props.title}</span>
        <span className="font-ui text-[10px] text-[#a09b8c]">{props.subtitle}</span>
      </span>
    </button>
  );
}

// Gold marks on the four corners of the element they are put in.
function GoldCorners({ size, testId }: { size: 'h-2 w-2' | 'h-3 w-3'; testId?: string }) {
  return (
    <span aria-hidden="true" data-testid={testId} className="pointer-events-none absolute inset-0">
      <span className={`absolute left-0 top-0 border-l border-t border-[#c8aa6e] ${size}`} />
      <span className={`absolute right-0 top-0 border-r border-t border-[#c8aa6e] ${size}`} />
      <span className={`absolute bottom-0 left-0 border-b border-l border-[#c8aa6e] ${size}`} />
      <span className={`absolute bottom-0 right-0 border-b border-r border-[#c8aa6e] ${size}`} />
    </span>
  );
}
