export const supportedLanguages = ['en', 'fr', 'de', 'es', 'pl', 'ru', 'tr'] as const;

export type Language = (typeof supportedLanguages)[number];

export const localeCodes: Record<Language, string> = {
  en: 'en-US',
  fr: 'fr-FR',
  de: 'de-DE',
  es: 'es-ES',
  pl: 'pl-PL',
  ru: 'ru-RU',
  tr: 'tr-TR',
};

export function isLanguage(value: unknown): value is Language {
  return typeof value === 'string' && (supportedLanguages as readonly string[]).includes(value);
}

// Every language value that enters the page passes through here, so the page
// only ever holds one of the seven codes.
export function normalizeLanguage(value: unknown): Language {
  const code = typeof value === 'string' ? value.trim().toLowerCase() : '';
  return isLanguage(code) ? code : 'en';
}
