export * from './languages';
export * from './format';
export * from './dictionaries';
export { errorCodeTexts } from './errorCodes';
export { I18nProvider, useI18n, type I18nContextValue } from './I18nProvider';
