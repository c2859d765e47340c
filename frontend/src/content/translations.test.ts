import { describe, expect, it } from 'vitest';
import { categoryName, pickMenuLabel, pickTranslation, sortByOrderIndex } from './translations';

describe('pickTranslation', () => {
  it.each([
    ['the language asked for', { en: 'Hello', fr: 'Bonjour' }, 'fr', 'Bonjour'],
    ['English when the language is missing', { en: 'Hello', fr: 'Bonjour' }, 'de', 'Hello'],
    ['the first value without English', { fr: 'Bonjour', pl: 'Cześć' }, 'de', 'Bonjour'],
    ['keys trimmed and lower-cased', { ' FR ': 'Bonjour', en: 'Hello' }, 'fr', 'Bonjour'],
    ['values trimmed', { en: '  Hello  ' }, 'en', 'Hello'],
    ['blank values dropped', { fr: '   ', en: 'Hello' }, 'fr', 'Hello'],
    ['nothing when every value is blank', { fr: ' ', en: '' }, 'fr', null],
    ['nothing for an empty map', {}, 'en', null],
    ['nothing for no map', null, 'en', null],
  ])('%s', (_name, map, language, expected) => {
    expect(pickTranslation(map, language)).toBe(expected);
  });
});

describe('pickMenuLabel', () => {
  it.each([
    ['the locale code first', { 'fr-FR': 'Boutique', fr: 'Magasin', en: 'Shop' }, 'Boutique'],
    // The editors store labels under the short code: a French label shows in
    // French even when an English one exists.
    ['then the short code, before English', { fr: ' Magasin ', en: 'Shop' }, 'Magasin'],
    ['then English', { en: ' Shop ', de: 'Laden' }, 'Shop'],
    ['then the first label that is not blank, as stored', { de: ' ', pl: ' Sklep ' }, ' Sklep '],
    ['else the fallback', {}, 'SUPPORT'],
    ['blank labels count as missing', { 'fr-FR': '  ', fr: '', en: '\t' }, 'SUPPORT'],
  ])('%s', (_name, labels, expected) => {
    expect(pickMenuLabel(labels, 'fr-FR', 'fr', 'SUPPORT')).toBe(expected);
  });
});

describe('categoryName', () => {
  it.each([
    ['announcement', 'Announcement'],
    ['patch_notes', 'Patch Notes'],
    ['world-event', 'World Event'],
    ['already Spaced', 'Already Spaced'],
    ['', ''],
  ])('%s → %s', (category, expected) => {
    expect(categoryName(category)).toBe(expected);
  });
});

describe('sortByOrderIndex', () => {
  it('sorts a copy ascending and keeps equal items in their order', () => {
    const items = [
      { id: 'c', orderIndex: 2 },
      { id: 'a', orderIndex: 1 },
      { id: 'b', orderIndex: 1 },
      { id: 'z', orderIndex: 0 },
    ];
    expect(sortByOrderIndex(items).map((i) => i.id)).toEqual(['z', 'a', 'b', 'c']);
    expect(items[0].id).toBe('c');
  });
});
