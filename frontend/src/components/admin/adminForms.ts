// The rules of the administration forms, apart from their views: working
// copies and their defaults, the records a save sends, the slug and its
// following of the title, the date fields, the selection rule and the
// reordered id lists, and the rich text's HTML in and out.
import type {
  LauncherFloatingMenuItemOutput,
  LauncherHeaderMenuItemOutput,
  LauncherNewsOutput,
  LauncherSlideOutput,
  TranslationMap,
} from '../../content/records';
import { NEWS_IMAGE_KEYS } from '../../content/news';
import { FALLBACK_SLIDES, hasText } from '../../content/slides';
import { pickTranslation } from '../../content/translations';

export const ADMIN_LANGUAGES = ['en', 'fr', 'de', 'es', 'pl', 'ru', 'tr'] as const;

export const ICON_KEYS = [
  ['globe', 'Web portal'],
  ['discord', 'Discord'],
  ['link', 'Generic link'],
] as const;
export const NEWS_CATEGORIES = ['announcement', 'maintenance', 'update', 'event', 'community', 'promotion'] as const;
export const NEWS_SEVERITIES = ['info', 'warning', 'critical'] as const;

export interface FloatingMenuItemMutationInput {
  iconKey: string;
  labelTranslations: TranslationMap;
  href: string;
  isActive: boolean;
}
export type HeaderMenuItemMutationInput = Omit<FloatingMenuItemMutationInput, 'iconKey'>;
export interface SlideMutationInput {
  imageKey: string | null;
  imagePath: string | null;
  legacyCopyKey: string | null;
  titles: TranslationMap;
  descriptions: TranslationMap;
  isActive: boolean;
}
// The news fields a form edits: everything but what the service assigns.
export type NewsMutationInput = Omit<LauncherNewsOutput, 'id' | 'legacyCopyId' | 'orderIndex' | 'createdAt' | 'updatedAt' | 'slug' | 'expiresAt'> & {
  slug: string;
  expiresAt: string | null;
};

// Keys trimmed and lower-cased, texts trimmed, empty entries dropped.
export function normalizeTranslations(map: TranslationMap | null | undefined): TranslationMap {
  const out: TranslationMap = {};
  for (const [key, value] of Object.entries(map ?? {})) {
    const k = key.trim().toLowerCase();
    const v = typeof value === 'string' ? value.trim() : '';
    if (k !== '' && v !== '') out[k] = v;
  }
  return out;
}

const heldWhenText = (value: string | null | undefined) => (hasText(value) ? value : null);

// ---- Defaults, loading and the records of a save ----

export const defaultFloatingItem = (): FloatingMenuItemMutationInput => ({ iconKey: 'globe', labelTranslations: {}, href: '#', isActive: true });
export const defaultHeaderItem = (): HeaderMenuItemMutationInput => ({ labelTranslations: {}, href: '#', isActive: true });
export const defaultSlide = (): SlideMutationInput => ({
  imageKey: FALLBACK_SLIDES[0].imageKey,
  imagePath: null,
  legacyCopyKey: FALLBACK_SLIDES[0].imageKey,
  titles: {},
  descriptions: {},
  isActive: true,
});
export const defaultNews = (now: Date = new Date()): NewsMutationInput => ({
  slug: '',
  category: 'announcement',
  severity: 'info',
  titleTranslations: {},
  summaryTranslations: {},
  bodyTranslations: {},
  tagTranslations: {},
  ctaLabelTranslations: {},
  imageKey: NEWS_IMAGE_KEYS[0],
  imagePath: null,
  ctaUrl: null,
  authorLabel: 'Pelmo-Ruvo',
  publishedAt: now.toISOString(),
  expiresAt: null,
  isFeatured: false,
  isPinned: false,
  isActive: true,
});

const copy = (map: TranslationMap | null | undefined): TranslationMap => ({ ...(map ?? {}) });
const orNull = (value: string | null | undefined) => (value === undefined || value === null ? null : value);

export const loadFloatingItem = (item: LauncherFloatingMenuItemOutput): FloatingMenuItemMutationInput => ({
  iconKey: item.iconKey,
  labelTranslations: copy(item.labelTranslations),
  href: item.href,
  isActive: item.isActive,
});
export const loadHeaderItem = (item: LauncherHeaderMenuItemOutput): HeaderMenuItemMutationInput => ({
  labelTranslations: copy(item.labelTranslations),
  href: item.href,
  isActive: item.isActive,
});
export const loadSlide = (slide: LauncherSlideOutput): SlideMutationInput => ({
  imageKey: slide.imageKey,
  imagePath: orNull(slide.imagePath),
  legacyCopyKey: orNull(slide.legacyCopyKey),
  titles: copy(slide.titles),
  descriptions: copy(slide.descriptions),
  isActive: slide.isActive,
});
export const loadNews = (item: LauncherNewsOutput): NewsMutationInput => ({
  slug: item.slug ?? '',
  category: item.category,
  severity: item.severity,
  titleTranslations: copy(item.titleTranslations),
  summaryTranslations: copy(item.summaryTranslations),
  bodyTranslations: copy(item.bodyTranslations),
  tagTranslations: copy(item.tagTranslations),
  ctaLabelTranslations: copy(item.ctaLabelTranslations),
  imageKey: item.imageKey,
  imagePath: orNull(item.imagePath),
  ctaUrl: orNull(item.ctaUrl),
  authorLabel: item.authorLabel,
  publishedAt: item.publishedAt,
  expiresAt: orNull(item.expiresAt),
  isFeatured: item.isFeatured,
  isPinned: item.isPinned,
  isActive: item.isActive,
});

export const floatingRecord = (w: FloatingMenuItemMutationInput): FloatingMenuItemMutationInput => ({
  iconKey: w.iconKey,
  href: w.href.trim(),
  isActive: w.isActive,
  labelTranslations: normalizeTranslations(w.labelTranslations),
});
export const headerRecord = (w: HeaderMenuItemMutationInput): HeaderMenuItemMutationInput => ({
  href: w.href.trim(),
  isActive: w.isActive,
  labelTranslations: normalizeTranslations(w.labelTranslations),
});
// The image path and fallback copy travel as typed (untrimmed) when they hold text.
export const slideRecord = (w: SlideMutationInput): SlideMutationInput => ({
  imageKey: w.imageKey,
  imagePath: heldWhenText(w.imagePath),
  legacyCopyKey: heldWhenText(w.legacyCopyKey),
  titles: normalizeTranslations(w.titles),
  descriptions: normalizeTranslations(w.descriptions),
  isActive: w.isActive,
});
export const newsRecord = (w: NewsMutationInput): NewsMutationInput => ({
  slug: w.slug.trim().toLowerCase(),
  category: w.category,
  severity: w.severity,
  titleTranslations: normalizeTranslations(w.titleTranslations),
  summaryTranslations: normalizeTranslations(w.summaryTranslations),
  bodyTranslations: normalizeTranslations(w.bodyTranslations),
  tagTranslations: normalizeTranslations(w.tagTranslations),
  ctaLabelTranslations: normalizeTranslations(w.ctaLabelTranslations),
  imageKey: w.imageKey,
  imagePath: heldWhenText(w.imagePath),
  ctaUrl: hasText(w.ctaUrl) ? w.ctaUrl.trim() : null,
  authorLabel: w.authorLabel.trim(),
  publishedAt: w.publishedAt,
  expiresAt: hasText(w.expiresAt) ? w.expiresAt : null,
  isFeatured: w.isFeatured,
  isPinned: w.isPinned,
  isActive: w.isActive,
});

// ---- Slug ----

export function slugForm(text: string): string {
  return text
    .normalize('NFKD')
    .replace(/[\u0300-\u036f]/g, '')
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '')
    .replace(/-+/g, '-');
}

const titleSource = (titles: TranslationMap, language: string) => pickTranslation(titles, language) ?? '';

// The slug follows the title until it is made to differ from it by hand;
// cleared, it follows again.
export function followedSlug(slug: string, before: TranslationMap, after: TranslationMap, language: string): string {
  if (slug.trim() === '' || slug === slugForm(titleSource(before, language))) {
    return slugForm(titleSource(after, language));
  }
  return slug;
}

// ---- Dates ----

const two = (n: number) => String(n).padStart(2, '0');

// The value of a local date-time input ("2026-03-02T19:00"), "" when there is none.
export function toLocalInput(iso: string | null | undefined): string {
  if (!hasText(iso)) return '';
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return '';
  return `${String(d.getFullYear()).padStart(4, '0')}-${two(d.getMonth() + 1)}-${two(d.getDate())}T${two(d.getHours())}:${two(d.getMinutes())}`;
}

// An input's local date and time as UTC ISO text with milliseconds; null
// for an empty or unreadable entry.
export function fromLocalInput(text: string): string | null {
  const m = /^(\d{4,})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,3}))?)?$/.exec(text.trim());
  if (!m) return null;
  const [, y, mo, d, h, mi, s, ms] = m;
  const date = new Date(Number(y), Number(mo) - 1, Number(d), Number(h), Number(mi), Number(s ?? 0), Number((ms ?? '0').padEnd(3, '0')));
  if (Number.isNaN(date.getTime()) || date.getMonth() !== Number(mo) - 1 || date.getDate() !== Number(d)) return null;
  return date.toISOString();
}

// ---- Selection and order ----

export type SelectionStep<T> =
  | { kind: 'default' }
  | { kind: 'keep' }
  | { kind: 'load'; id: string; item: T };

// What the form shows after a change of the list, the selection or the
// creating flag: nothing selected and the default for an empty list, the
// form untouched while creating, else the selected item (or the first when
// the selected one is gone) loaded afresh from the list.
export function selectionStep<T extends { id: string }>(items: readonly T[], selectedId: string | null, creating: boolean): SelectionStep<T> {
  if (items.length === 0) return { kind: 'default' };
  if (creating) return { kind: 'keep' };
  const current = selectedId === null ? undefined : items.find((item) => item.id === selectedId);
  const item = current ?? items[0];
  return { kind: 'load', id: item.id, item };
}

// The whole ordered id list with the selected id moved one place; null when
// nothing is selected or the move would leave the list.
export function movedIds(ids: readonly string[], selectedId: string | null, step: -1 | 1): string[] | null {
  const from = selectedId === null ? -1 : ids.indexOf(selectedId);
  if (from < 0) return null;
  const to = from + step;
  if (to < 0 || to >= ids.length) return null;
  const next = [...ids];
  next.splice(from, 1);
  next.splice(to, 0, ids[from]);
  return next;
}

// ---- Rich text ----

const EMPTY_EDITOR_HTML = new Set(['', '<p><br></p>', '<p></p>']);

// The editor's HTML as a body entry: trimmed, an empty editor as "".
export function editorHtmlOut(html: string): string {
  const trimmed = html.trim();
  return EMPTY_EDITOR_HTML.has(trimmed) ? '' : trimmed;
}

const escapeHtml = (text: string) =>
  text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/'/g, '&#39;');

// A stored body as the editor's HTML: HTML as it is, plain text as
// paragraphs with line breaks.
export function editorHtmlIn(value: string | null | undefined): string {
  if (!hasText(value)) return '';
  if (/<[a-z][\s\S]*>/i.test(value)) return value;
  return value
    .split(/\r?\n\s*\r?\n/)
    .filter((paragraph) => paragraph.trim() !== '')
    .map((paragraph) => `<p>${escapeHtml(paragraph).replace(/\r?\n/g, '<br />')}</p>`)
    .join('');
}

// Both sides of the comparison that keeps the editor's own changes from
// being pasted back into it.
export function sameEditorContent(incoming: string, current: string): boolean {
  const a = editorHtmlOut(incoming) || '<p><br></p>';
  const b = editorHtmlOut(current) || '<p><br></p>';
  return a === b;
}
