import { en, type Dictionary } from './dictionaries/en';
import { isLanguage, supportedLanguages, type Language } from './languages';

export type { Dictionary };

// English is in the page's entry (it is every lookup's fallback); each other
// language is a chunk of its own, fetched when it is chosen or, for the
// others, once the first frame is drawn (preloadDictionaries).
const loaders: Record<Exclude<Language, 'en'>, () => Promise<Dictionary>> = {
  fr: () => import('./dictionaries/fr').then((m) => m.fr),
  de: () => import('./dictionaries/de').then((m) => m.de),
  es: () => import('./dictionaries/es').then((m) => m.es),
  pl: () => import('./dictionaries/pl').then((m) => m.pl),
  ru: () => import('./dictionaries/ru').then((m) => m.ru),
  tr: () => import('./dictionaries/tr').then((m) => m.tr),
};

// The dictionaries at hand so far.
export const uiDictionaries: Partial<Record<Language, Dictionary>> = { en };
const pending = new Map<Language, Promise<Dictionary>>();

export function isDictionaryLoaded(language: unknown): boolean {
  return isLanguage(language) && uiDictionaries[language] !== undefined;
}

// One fetch per language at a time; a failed one is forgotten, so the next
// choice of that language tries again.
export function loadDictionary(language: Language): Promise<Dictionary> {
  const held = uiDictionaries[language];
  if (held) return Promise.resolve(held);
  const running = pending.get(language);
  if (running) return running;
  const fetching = loaders[language as Exclude<Language, 'en'>]()
    .then((dictionary) => {
      uiDictionaries[language] = dictionary;
      return dictionary;
    })
    .finally(() => pending.delete(language));
  pending.set(language, fetching);
  return fetching;
}

export function preloadDictionaries(): Promise<void> {
  return Promise.all(
    supportedLanguages.map((language) =>
      loadDictionary(language).catch((error) => console.warn(`[launcher] Failed to load the ${language} texts:`, error)),
    ),
  ).then(() => undefined);
}

// The dictionary of that code once it is at hand; English until then, and
// for any other value.
export function dictionaryFor(language: unknown): Dictionary {
  return (isLanguage(language) ? uiDictionaries[language] : undefined) ?? en;
}

export type FriendlyStatusKey = keyof Dictionary['runtime']['friendly'];
export type SampleNewsId = keyof Dictionary['news']['items'];
export type BuiltInSlideKey = keyof Dictionary['hero']['slides'];

export function friendlyStatusText(language: unknown, key: FriendlyStatusKey) {
  return dictionaryFor(language).runtime.friendly[key];
}

// Every language holds the same sample items as English.
export function isSampleNewsId(id: unknown): id is SampleNewsId {
  return typeof id === 'number' && Object.hasOwn(en.news.items, id);
}

export function sampleNewsText(language: unknown, id: SampleNewsId) {
  return dictionaryFor(language).news.items[id];
}

export function builtInSlideText(language: unknown, key: BuiltInSlideKey) {
  return dictionaryFor(language).hero.slides[key];
}
