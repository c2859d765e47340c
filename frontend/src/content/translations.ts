// Picking one text out of a language map, and naming a news category.
import type { TranslationMap } from './records';

// Keys trimmed and lower-cased, values trimmed, empty values dropped; then the
// given language, else "en", else the first remaining value.
export function pickTranslation(map: TranslationMap | null | undefined, language: string): string | null {
  if (!map || typeof map !== 'object') return null;
  const entries: Array<[string, string]> = [];
  for (const [key, value] of Object.entries(map)) {
    if (typeof value !== 'string') continue;
    const text = value.trim();
    if (text !== '') entries.push([key.trim().toLowerCase(), text]);
  }
  if (entries.length === 0) return null;
  const code = language.trim().toLowerCase();
  const under = (k: string) => entries.find(([key]) => key === k)?.[1];
  return under(code) ?? under('en') ?? entries[0][1];
}

// A menu label: the page's locale code ("fr-FR", what the built-in items
// carry), then its short code ("fr", what the editors store), then "en", then
// the first label that is not blank (taken as stored), else the fallback.
export function pickMenuLabel(
  map: TranslationMap | null | undefined,
  localeCode: string,
  language: string,
  fallback: string,
): string {
  const labels = map && typeof map === 'object' ? map : {};
  const trimmedUnder = (key: string) => {
    const value = labels[key];
    return typeof value === 'string' && value.trim() !== '' ? value.trim() : null;
  };
  const first = Object.values(labels).find((v) => typeof v === 'string' && v.trim() !== '');
  return trimmedUnder(localeCode) ?? trimmedUnder(language) ?? trimmedUnder('en') ?? first ?? fallback;
}

// "launcher_update-notes" → "Launcher Update Notes".
export function categoryName(category: string | null | undefined): string {
  return (category ?? '')
    .replace(/[_-]/g, ' ')
    .replace(/(^|\s)(\S)/g, (_m, space: string, letter: string) => space + letter.toUpperCase());
}

// Items with equal order keep the order they came in (Array.prototype.sort
// is stable); the input is never changed.
export function sortByOrderIndex<T extends { orderIndex: number }>(items: readonly T[]): T[] {
  return [...items].sort((a, b) => a.orderIndex - b.orderIndex);
}
