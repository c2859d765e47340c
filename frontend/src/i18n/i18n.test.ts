import { describe, expect, it } from 'vitest';
import { errorCodeTexts } from './errorCodes';
import { dictionaryFor, uiDictionaries } from './dictionaries';
import { formatDate, formatNumber, formatTime, formatTimestamp, interpolate } from './format';
import { normalizeLanguage, supportedLanguages } from './languages';

function leaves(node: unknown, prefix = ''): Map<string, string> {
  const out = new Map<string, string>();
  for (const [key, value] of Object.entries(node as Record<string, unknown>)) {
    const path = prefix ? `${prefix}.${key}` : key;
    if (typeof value === 'string') out.set(path, value);
    else for (const [p, v] of leaves(value, path)) out.set(p, v);
  }
  return out;
}

const placeholders = (text: string) => [...text.matchAll(/\{[a-zA-Z]+\}/g)].map((m) => m[0]).sort();

describe('dictionaries', () => {
  const english = leaves(uiDictionaries.en);

  it('hold 256 texts in English', () => {
    expect(english.size).toBe(256);
  });

  it.each(supportedLanguages.filter((l) => l !== 'en'))('%s has the same paths and placeholders', (language) => {
    const other = leaves(uiDictionaries[language]);
    expect([...other.keys()]).toEqual([...english.keys()]);
    for (const [path, text] of english) {
      expect(placeholders(other.get(path)!), `${language} ${path}`).toEqual(placeholders(text));
    }
  });

  it('carry the locale codes, keep the currency untranslated and fall back to English', () => {
    expect(supportedLanguages.map((l) => uiDictionaries[l]!.localeCode)).toEqual([
      'en-US', 'fr-FR', 'de-DE', 'es-ES', 'pl-PL', 'ru-RU', 'tr-TR',
    ]);
    for (const l of supportedLanguages) expect(uiDictionaries[l]!.header.ithralShards).toBe('Ostrel Coins');
    expect(dictionaryFor('pt')).toBe(uiDictionaries.en);
    expect(dictionaryFor(undefined)).toBe(uiDictionaries.en);
  });

  it('hold every error code in en and fr, only the security service codes elsewhere, without diacritics', () => {
    const english = Object.keys(errorCodeTexts.en);
    expect(english).toHaveLength(39);
    expect(Object.keys(errorCodeTexts.fr)).toEqual(english);
    const security = english.filter((c) => c.startsWith('SECURITY_API_'));
    expect(security).toHaveLength(10);
    for (const l of ['de', 'es', 'pl', 'ru', 'tr'] as const) expect(Object.keys(errorCodeTexts[l])).toEqual(security);
    for (const l of ['fr', 'de', 'es', 'pl', 'tr'] as const) {
      for (const text of Object.values(errorCodeTexts[l])) expect(text).toMatch(/^[\x20-\x7e]*$/);
    }
  });
});

describe('normalizeLanguage', () => {
  it.each([
    [' FR ' as unknown, 'fr'],
    ['pt', 'en'],
    [undefined, 'en'],
    [42, 'en'],
    ...supportedLanguages.map((l) => [l, l] as [unknown, string]),
  ])('%j gives %s', (value, expected) => {
    expect(normalizeLanguage(value)).toBe(expected);
  });
});

describe('interpolate', () => {
  it('replaces every occurrence and leaves unknown placeholders', () => {
    expect(interpolate('{count} and {count} of {total}', { count: 3 })).toBe('3 and 3 of {total}');
    expect(interpolate('{count} players')).toBe('{count} players');
  });
});

describe('numbers and dates (TZ fixed by the test command)', () => {
  const afternoon = new Date(2025, 2, 5, 15, 7);

  it('formats numbers by the locale and refuses non-numbers', () => {
    expect(formatNumber(12000, 'en')).toBe('12,000');
    expect(formatNumber(12000, 'de')).toBe('12.000');
    expect(formatNumber('12', 'en')).toBe('--');
  });

  it.each([
    ['en', { includeTime: true }, 'March 5, 2025 \u2022 3:07 PM'],
    ['de', { includeTime: true }, '5. Marz 2025 \u2022 15:07'],
    ['fr', { includeTime: true }, '5 mars 2025 \u2022 15:07'],
    ['en', {}, 'Mar 5, 2025'],
    ['ru', { monthStyle: 'long' as const }, '5 марта 2025'],
  ])('%s %j', (language, options, expected) => {
    expect(formatDate(afternoon, language as 'en', options)).toBe(expected);
  });

  it('uses the 12-hour clock in English only and the genitive in Russian', () => {
    expect(formatTime(new Date(2025, 0, 1, 0, 0), 'en')).toBe('12:00 AM');
    expect(formatTime(new Date(2025, 0, 1, 12, 0), 'en')).toBe('12:00 PM');
    expect(formatTime(new Date(2025, 0, 1, 9, 5), 'tr')).toBe('09:05');
    expect(formatDate(new Date(2025, 0, 1), 'ru', { monthStyle: 'long' })).toBe('1 января 2025');
  });

  it('reads UTC texts in the local zone', () => {
    // Europe/Berlin is one hour ahead of UTC in winter.
    expect(formatTimestamp('2025-01-10T08:30:00.000Z', 'fr')).toBe('10 janvier 2025 \u2022 09:30');
  });

  it('has fallbacks for absent and unreadable values', () => {
    expect(formatTimestamp('', 'en')).toBe('-');
    expect(formatTimestamp('soon', 'en')).toBe('soon');
    expect(formatTimestamp(null, 'en')).toBe('-');
    expect(formatDate('soon', 'en')).toBe('');
    expect(formatDate('soon', 'en', { fallback: '?' })).toBe('?');
  });
});
