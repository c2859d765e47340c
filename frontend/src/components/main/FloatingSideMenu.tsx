// The column of quick links at the right edge of the signed-in page.
import { motion } from 'framer-motion';
import { Globe, Link } from 'lucide-react';
import { openExternalLink } from '../../bridge';
import { isInertLink, menuEntries } from '../../content/menus';
import type { LauncherFloatingMenuItemOutput } from '../../content/records';
import { useI18n } from '../../i18n';

function DiscordGlyph() {
  return (
    <svg aria-hidden="true" width={18} height={18} viewBox="0 0 24 24" fill="currentColor">
      <path d="M20.32 4.37A19.8 19.8 0 0 0 15.43 2.9a13.9 13.9 0 0 0-.63 1.28 18.4 18.4 0 0 0-5.6 0 13.6 13.6 0 0 0-.63-1.28 19.7 19.7 0 0 0-4.89 1.48C.58 9.04-.27 13.58.15 18.06a19.9 19.9 0 0 0 6 3.04c.49-.66.92-1.36 1.29-2.1a12.9 12.9 0 0 1-2.03-.98c.17-.12.34-.25.5-.38a14.2 14.2 0 0 0 12.18 0c.16.13.33.26.5.38-.65.39-1.33.72-2.04.98.37.74.8 1.44 1.29 2.1a19.8 19.8 0 0 0 6-3.04c.5-5.18-.84-9.68-3.52-13.69ZM8.02 15.33c-1.18 0-2.16-1.09-2.16-2.42s.95-2.42 2.16-2.42 2.18 1.09 2.16 2.42c0 1.33-.96 2.42-2.16 2.42Zm7.96 0c-1.18 0-2.16-1.09-2.16-2.42s.95-2.42 2.16-2.42 2.18 1.09 2.16 2.42c0 1.33-.95 2.42-2.16 2.42Z" />
    </svg>
  );
}

export function FloatingIcon({ iconKey }: { iconKey?: string }) {
  if (iconKey === 'discord') return <DiscordGlyph />;
  if (iconKey === 'link') return <Link size={18} aria-hidden="true" />;
  return <Globe size={18} aria-hidden="true" />;
}

export function FloatingSideMenu({ floatingMenuItems }: { floatingMenuItems: LauncherFloatingMenuItemOutput[] }) {
  const { content, language } = useI18n();
  const entries = menuEntries(floatingMenuItems, content, language, content.sidebar.webPortal);
  return (
    <nav aria-label="Quick links" data-testid="floating-menu" className="fixed right-6 top-1/2 z-50 flex -translate-y-1/2 flex-col gap-6">
      {entries.map((entry, i) => (
        <motion.a
          key={entry.id}
          href={entry.href || '#'}
          data-testid="floating-menu-item"
          data-icon={entry.iconKey}
          title={entry.label}
          aria-label={entry.label}
          initial={{ x: 30, opacity: 0 }}
          animate={{ x: 0, opacity: 1 }}
          transition={{ type: 'spring', stiffness: 200, damping: 20, duration: 0.4, delay: 0.5 + 0.1 * i }}
          whileHover={{ scale: 1.1, x: -5 }}
          whileTap={{ scale: 0.95 }}
          onClick={(event) => {
            event.preventDefault();
            if (!isInertLink(entry.href)) void openExternalLink(entry.href);
          }}
          className="group relative flex items-center justify-center border border-[#1e282d] bg-[#091428]/80 p-4 text-[#a09b8c] shadow-[inset_0_0_12px_rgba(0,0,0,0.6)] backdrop-blur-xl transition-colors duration-300 hover:border-[#c8aa6e]/50 hover:text-[#c8aa6e] outline-none focus-visible:ring-2 focus-visible:ring-[#c8aa6e]"
        >
          <FloatingIcon iconKey={entry.iconKey} />
          <span className="pointer-events-none absolute right-full mr-4 translate-x-4 whitespace-nowrap border border-[#1e282d] bg-[#010a13]/95 px-3 py-2 font-gaming text-[10px] font-bold uppercase tracking-widest text-[#f0e6d2] opacity-0 backdrop-blur-md transition-all duration-300 group-hover:translate-x-0 group-hover:opacity-100 group-focus-visible:translate-x-0 group-focus-visible:opacity-100">
            {entry.label}
          </span>
        </motion.a>
      ))}
    </nav>
  );
}
