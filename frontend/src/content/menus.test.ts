import { describe, expect, it } from 'vitest';
import { dictionaryFor } from '../i18n';
import { defaultFloatingMenuItems, defaultHeaderMenuItems, isInertLink, menuEntries } from './menus';

const item = (id: string, orderIndex: number, labelTranslations: Record<string, string>, isActive = true, href = ' https://example.test/x ') => ({
  id,
  labelTranslations,
  href,
  orderIndex,
  isActive,
});

describe('menuEntries', () => {
  it('keeps active items in ascending order, equal orders as sent, with their labels and trimmed links', () => {
    const fr = dictionaryFor('fr');
    const entries = menuEntries(
      [
        item('late', 2, { en: 'Late' }),
        item('off', 0, { en: 'Off' }, false),
        item('first', 1, { fr: 'Premier', en: 'First' }),
        item('second', 1, { en: 'Second' }),
        item('blank', 3, {}),
      ],
      fr,
      'fr',
      fr.header.navLinks.support,
    );
    expect(entries).toEqual([
      { id: 'first', label: 'Premier', href: 'https://example.test/x' },
      { id: 'second', label: 'Second', href: 'https://example.test/x' },
      { id: 'late', label: 'Late', href: 'https://example.test/x' },
      { id: 'blank', label: fr.header.navLinks.support, href: 'https://example.test/x' },
    ]);
  });

  it('shows the built-in items in the page language', () => {
    const fr = dictionaryFor('fr');
    const header = menuEntries(defaultHeaderMenuItems(fr), fr, 'fr', '');
    expect(header.map((e) => e.id)).toEqual(['default-header-shop', 'default-header-forum', 'default-header-rankings', 'default-header-support']);
    expect(header.map((e) => e.label)).toEqual(Object.values(fr.header.navLinks));
    const floating = menuEntries(defaultFloatingMenuItems(fr), fr, 'fr', '');
    expect(floating).toEqual([
      { id: 'default-floating-web-portal', label: fr.sidebar.webPortal, href: '#', iconKey: 'globe' },
      { id: 'default-floating-discord', label: fr.sidebar.discord, href: '#', iconKey: 'discord' },
    ]);
    expect(defaultHeaderMenuItems(fr)[0].labelTranslations).toEqual({ 'fr-FR': fr.header.navLinks.shop, en: 'SHOP' });
  });

  it.each([
    ['', true],
    ['#', true],
    ['  #  ', true],
    ['https://example.test', false],
  ])('link %j is inert: %s', (href, inert) => {
    expect(isInertLink(href)).toBe(inert);
  });
});
