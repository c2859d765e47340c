// The seven languages as the pickers list them, each with a small flag drawn
// from plain shapes (48 by 32) and handed to the page as a data address.
import type { Language } from '../i18n';

const svg = (body: string) =>
  `data:image/svg+xml,${encodeURIComponent(`<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 48 32">${body}</svg>`)}`;

const stripes = [0, 6, 12, 18, 24, 30]
  .map((y, i) => `<rect y="${y}" width="48" height="${i === 5 ? 2 : 3}" fill="#b22234"/>`)
  .join('');
const stars = [0, 1, 2, 3]
  .flatMap((row) => [0, 1, 2, 3].map((col) => `<rect x="${2 + col * 5 + (row % 2) * 2}" y="${2 + row * 4}" width="2" height="2" fill="#fff"/>`))
  .join('');

const bands = (colours: string[], vertical: boolean) =>
  colours
    .map((c, i) =>
      vertical
        ? `<rect x="${i * 16}" width="16" height="32" fill="${c}"/>`
        : `<rect y="${(i * 32) / colours.length}" width="48" height="${32 / colours.length}" fill="${c}"/>`,
    )
    .join('');

// A five-pointed star with its top point at (28, 10.4).
const star = (() => {
  const cx = 28;
  const cy = 16;
  const outer = 5.6;
  const inner = 2.3;
  const points: string[] = [];
  for (let i = 0; i < 10; i++) {
    const r = i % 2 === 0 ? outer : inner;
    const a = -Math.PI / 2 + (i * Math.PI) / 5;
    points.push(`${(cx + r * Math.cos(a)).toFixed(2)},${(cy + r * Math.sin(a)).toFixed(2)}`);
  }
  return `<polygon points="${points.join(' ')}" fill="#fff"/>`;
})();

export interface LanguageOption {
  code: Language;
  name: string;
  flag: string;
}

export const LANGUAGE_OPTIONS: readonly LanguageOption[] = [
  { code: 'en', name: 'English', flag: svg(`<rect width="48" height="32" rx="2" fill="#fff"/>${stripes}<rect width="22" height="17" fill="#3c3b6e"/>${stars}`) },
  { code: 'fr', name: 'Français', flag: svg(bands(['#1f4db7', '#ffffff', '#e23d28'], true)) },
  { code: 'de', name: 'Deutsch', flag: svg(bands(['#111111', '#d21f26', '#f1c232'], false)) },
  { code: 'es', name: 'Español', flag: svg('<rect width="48" height="32" fill="#c81d25"/><rect y="8" width="48" height="16" fill="#f6c945"/>') },
  { code: 'pl', name: 'Polski', flag: svg('<rect width="48" height="16" fill="#fff"/><rect y="16" width="48" height="16" fill="#dc143c"/>') },
  { code: 'ru', name: 'Русский', flag: svg(bands(['#ffffff', '#1d57b7', '#d62828'], false)) },
  {
    code: 'tr',
    name: 'Türkçe',
    flag: svg(`<rect width="48" height="32" fill="#d72828"/><circle cx="19" cy="16" r="8" fill="#fff"/><circle cx="22" cy="16" r="6.5" fill="#d72828"/>${star}`),
  },
];

export function languageOption(code: string): LanguageOption {
  return LANGUAGE_OPTIONS.find((o) => o.code === code) ?? LANGUAGE_OPTIONS[0];
}
