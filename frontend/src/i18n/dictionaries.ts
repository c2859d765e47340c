import { de } from './dictionaries/de';
import { en, type Dictionary } from './dictionaries/en';
import { es } from './dictionaries/es';
import { fr } from './dictionaries/fr';
import { pl } from './dictionaries/pl';
import { ru } from './dictionaries/ru';
import { tr } from './dictionaries/tr';
import { isLanguage, type Language } from './languages';

export type { Dictionary };

export const uiDictionaries: Record<Language, Dictionary> = { en, fr, de, es, pl, ru, tr };

export function dictionaryFor(language: unknown): Dictionary {
  return isLanguage(language) ? uiDictionaries[language] : uiDictionaries.en;
}

export type FriendlyStatusKey = keyof Dictionary['runtime']['friendly'];
export type SampleNewsId = keyof Dictionary['news']['items'];
export type BuiltInSlideKey = keyof Dictionary['hero']['slides'];

export function friendlyStatusText(language: unknown, key: FriendlyStatusKey) {
  return dictionaryFor(language).runtime.friendly[key];
}

export function sampleNewsText(language: unknown, id: SampleNewsId) {
  return dictionaryFor(language).news.items[id];
}

export function builtInSlideText(language: unknown, key: BuiltInSlideKey) {
  return dictionaryFor(language).hero.slides[key];
}
