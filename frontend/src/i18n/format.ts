// Placeholders, numbers and dates per language. Dates are shown in the
// machine's local time with the language's own month names and clock
// (12-hour for en, 24-hour otherwise).
import { localeCodes, type Language } from './languages';

export function interpolate(text: string, values: Record<string, unknown> = {}): string {
  let out = text;
  for (const [name, value] of Object.entries(values)) {
    out = out.split(`{${name}}`).join(String(value));
  }
  return out;
}

export function formatNumber(value: unknown, language: Language): string {
  if (typeof value !== 'number') {
    return '--';
  }
  return new Intl.NumberFormat(localeCodes[language] ?? 'en-US').format(value);
}

type MonthStyle = 'short' | 'long';

export const monthNames: Record<Language, Record<MonthStyle, readonly string[]>> = {
  en: {
    short: ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'],
    long: ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September', 'October', 'November', 'December'],
  },
  fr: {
    short: ['janv.', 'fevr.', 'mars', 'avr.', 'mai', 'juin', 'juil.', 'aout', 'sept.', 'oct.', 'nov.', 'dec.'],
    long: ['janvier', 'fevrier', 'mars', 'avril', 'mai', 'juin', 'juillet', 'aout', 'septembre', 'octobre', 'novembre', 'decembre'],
  },
  de: {
    short: ['Jan.', 'Feb.', 'Mar.', 'Apr.', 'Mai', 'Jun.', 'Jul.', 'Aug.', 'Sep.', 'Okt.', 'Nov.', 'Dez.'],
    long: ['Januar', 'Februar', 'Marz', 'April', 'Mai', 'Juni', 'Juli', 'August', 'September', 'Oktober', 'November', 'Dezember'],
  },
  es: {
    short: ['ene.', 'feb.', 'mar.', 'abr.', 'may.', 'jun.', 'jul.', 'ago.', 'sept.', 'oct.', 'nov.', 'dic.'],
    long: ['enero', 'febrero', 'marzo', 'abril', 'mayo', 'junio', 'julio', 'agosto', 'septiembre', 'octubre', 'noviembre', 'diciembre'],
  },
  pl: {
    short: ['sty.', 'lut.', 'mar.', 'kwi.', 'maj', 'cze.', 'lip.', 'sie.', 'wrz.', 'paz.', 'lis.', 'gru.'],
    long: ['styczen', 'luty', 'marzec', 'kwiecien', 'maj', 'czerwiec', 'lipiec', 'sierpien', 'wrzesien', 'pazdziernik', 'listopad', 'grudzien'],
  },
  ru: {
    short: ['янв.', 'февр.', 'мар.', 'апр.', 'мая', 'июн.', 'июл.', 'авг.', 'сент.', 'окт.', 'нояб.', 'дек.'],
    long: ['января', 'февраля', 'марта', 'апреля', 'мая', 'июня', 'июля', 'августа', 'сентября', 'октября', 'ноября', 'декабря'],
  },
  tr: {
    short: ['Oca', 'Sub', 'Mar', 'Nis', 'May', 'Haz', 'Tem', 'Agu', 'Eyl', 'Eki', 'Kas', 'Ara'],
    long: ['Ocak', 'Subat', 'Mart', 'Nisan', 'Mayis', 'Haziran', 'Temmuz', 'Agustos', 'Eylul', 'Ekim', 'Kasim', 'Aralik'],
  },
};

export function toDate(value: unknown): Date | null {
  if (value === null || value === undefined || value === '') {
    return null;
  }
  const date = value instanceof Date ? value : new Date(value as string | number);
  return Number.isNaN(date.getTime()) ? null : date;
}

export function formatTime(date: Date, language: Language): string {
  const minutes = String(date.getMinutes()).padStart(2, '0');
  const hours = date.getHours();
  if (language === 'en') {
    const hour12 = hours % 12 === 0 ? 12 : hours % 12;
    return `${hour12}:${minutes} ${hours >= 12 ? 'PM' : 'AM'}`;
  }
  return `${String(hours).padStart(2, '0')}:${minutes}`;
}

export interface FormatDateOptions {
  fallback?: string;
  monthStyle?: MonthStyle;
  includeTime?: boolean;
}

export function formatDate(value: unknown, language: Language, options: FormatDateOptions = {}): string {
  const date = toDate(value);
  if (!date) {
    return options.fallback ?? '';
  }
  const style: MonthStyle = options.monthStyle ?? (options.includeTime ? 'long' : 'short');
  const month = (monthNames[language] ?? monthNames.en)[style][date.getMonth()];
  const day = date.getDate();
  const year = date.getFullYear();
  let text: string;
  if (language === 'en') {
    text = `${month} ${day}, ${year}`;
  } else if (language === 'de') {
    text = `${day}. ${month} ${year}`;
  } else {
    text = `${day} ${month} ${year}`;
  }
  return options.includeTime ? `${text} \u2022 ${formatTime(date, language)}` : text;
}

export function formatTimestamp(value: unknown, language: Language): string {
  if (value === null || value === undefined || value === '') {
    return '-';
  }
  return formatDate(value, language, { includeTime: true, fallback: String(value) });
}
