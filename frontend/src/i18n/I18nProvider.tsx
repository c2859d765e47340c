import { createContext, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { dictionaryFor, isDictionaryLoaded, loadDictionary, type Dictionary } from './dictionaries';
import { formatNumber, formatTimestamp } from './format';
import { normalizeLanguage, type Language } from './languages';

export interface I18nContextValue {
  language: Language;
  content: Dictionary;
  formatNumber: (value: unknown) => string;
  formatDateTime: (value: unknown) => string;
}

const I18nContext = createContext<I18nContextValue | null>(null);

// A language whose texts are not at hand yet is fetched; until they arrive
// the page stays in the language it showed (English at the start), so it
// never shows a mix of two.
function useShownLanguage(code: Language): Language {
  const [arrived, setArrived] = useState<Language>(() => (isDictionaryLoaded(code) ? code : 'en'));
  useEffect(() => {
    if (isDictionaryLoaded(code)) {
      setArrived(code);
      return;
    }
    let live = true;
    loadDictionary(code).then(
      () => {
        if (live) setArrived(code);
      },
      (error) => console.warn(`[launcher] Failed to load the ${code} texts:`, error),
    );
    return () => {
      live = false;
    };
  }, [code]);
  return isDictionaryLoaded(code) ? code : arrived;
}

export function I18nProvider({ language, children }: { language: string; children: ReactNode }) {
  const code = useShownLanguage(normalizeLanguage(language));
  const value = useMemo<I18nContextValue>(
    () => ({
      language: code,
      content: dictionaryFor(code),
      formatNumber: (v) => formatNumber(v, code),
      formatDateTime: (v) => formatTimestamp(v, code),
    }),
    [code],
  );
  useEffect(() => {
    document.documentElement.lang = code;
  }, [code]);
  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>;
}

export const I18N_OUTSIDE_PROVIDER = 'useI18n must be used within an I18nProvider.';

export function useI18n(): I18nContextValue {
  const value = useContext(I18nContext);
  if (!value) {
    throw new Error(I18N_OUTSIDE_PROVIDER);
  }
  return value;
}
