// The header and floating menus: the built-in items shown when the service
// publishes none, and the entries a menu draws.
import type { Dictionary, Language } from '../i18n';
import type { LauncherFloatingMenuItemOutput, LauncherHeaderMenuItemOutput } from './records';
import { pickMenuLabel, sortByOrderIndex } from './translations';

export function defaultHeaderMenuItems(content: Dictionary): LauncherHeaderMenuItemOutput[] {
  const links = content.header.navLinks;
  const rows: Array<[string, string, string]> = [
    ['shop', links.shop, 'SHOP'],
    ['forum', links.forum, 'FORUM'],
    ['rankings', links.rankings, 'RANKINGS'],
    ['support', links.support, 'SUPPORT'],
  ];
  return rows.map(([name, label, english], orderIndex) => ({
    id: `default-header-${name}`,
    labelTranslations: { [content.localeCode]: label, en: english },
    href: '#',
    orderIndex,
    isActive: true,
  }));
}

export function defaultFloatingMenuItems(content: Dictionary): LauncherFloatingMenuItemOutput[] {
  return [
    {
      id: 'default-floating-web-portal',
      iconKey: 'globe',
      labelTranslations: { [content.localeCode]: content.sidebar.webPortal, en: 'WEB PORTAL' },
      href: '#',
      orderIndex: 0,
      isActive: true,
    },
    {
      id: 'default-floating-discord',
      iconKey: 'discord',
      labelTranslations: { [content.localeCode]: content.sidebar.discord, en: 'DISCORD' },
      href: '#',
      orderIndex: 1,
      isActive: true,
    },
  ];
}

export interface MenuEntry {
  id: string;
  label: string;
  href: string;
  iconKey?: string;
}

// Active items in ascending order, each with its label for the page
// language and its trimmed link.
export function menuEntries<T extends LauncherHeaderMenuItemOutput & { iconKey?: string }>(
  items: readonly T[],
  content: Dictionary,
  language: Language,
  fallbackLabel: string,
): MenuEntry[] {
  return sortByOrderIndex(items.filter((item) => item.isActive === true)).map((item) => ({
    id: item.id,
    label: pickMenuLabel(item.labelTranslations, content.localeCode, language, fallbackLabel),
    href: typeof item.href === 'string' ? item.href.trim() : '',
    ...(item.iconKey !== undefined ? { iconKey: item.iconKey } : {}),
  }));
}

export const isInertLink = (href: string) => href.trim() === '' || href.trim() === '#';
