// News: the built-in sample items, the texts and image of an item, excerpts,
// the public and administration orders, and the body's HTML before it is
// sanitised.
import { GAME_PROTOCOL_VERSION } from '../controller/settings';
import { dictionaryFor, interpolate, isSampleNewsId, sampleNewsText, type SampleNewsId } from '../i18n';
import dravelFortressSiege from '../assets/news/dravel-fortress-siege.svg';
import vellithVein from '../assets/news/vellith-vein.svg';
import type { LauncherNewsOutput } from './records';
import { HERO_IMAGES, hasText } from './slides';
import { categoryName, pickTranslation } from './translations';

export const NEWS_IMAGE_KEYS = ['dravel-fortress-siege', 'vellith-vein', 'ithral-rebalance'] as const;
export type NewsImageKey = (typeof NEWS_IMAGE_KEYS)[number];

export const NEWS_IMAGES: Record<NewsImageKey, string> = {
  'dravel-fortress-siege': dravelFortressSiege,
  'vellith-vein': vellithVein,
  'ithral-rebalance': HERO_IMAGES['celestial-citadel'],
};

function sample(
  legacyCopyId: SampleNewsId,
  key: NewsImageKey,
  category: string,
  severity: string,
  publishedAt: string,
  flag: boolean,
  orderIndex: number,
): LauncherNewsOutput {
  return {
    id: `fallback-${key}`,
    legacyCopyId,
    slug: key,
    category,
    severity,
    titleTranslations: {},
    summaryTranslations: {},
    bodyTranslations: {},
    tagTranslations: {},
    ctaLabelTranslations: {},
    imageKey: key,
    imagePath: null,
    ctaUrl: null,
    authorLabel: 'Pelmo-Ruvo',
    publishedAt,
    expiresAt: null,
    isPinned: flag,
    isFeatured: flag,
    isActive: true,
    orderIndex,
    createdAt: publishedAt,
    updatedAt: publishedAt,
  };
}

export const FALLBACK_NEWS: LauncherNewsOutput[] = [
  sample(1, 'dravel-fortress-siege', 'announcement', 'info', '2026-03-02T18:00:00.000Z', true, 0),
  sample(2, 'vellith-vein', 'update', 'info', '2026-03-06T18:00:00.000Z', false, 1),
  sample(3, 'ithral-rebalance', 'maintenance', 'warning', '2026-03-10T18:00:00.000Z', false, 2),
];

export const DEFAULT_NEWS_TITLE = 'Pelmo-Ruvo';
export const NEWS_PLACEHOLDER = 'Launcher news will appear here once it is published.';

export function newsImage(item: Pick<LauncherNewsOutput, 'imagePath' | 'imageKey'>): string {
  if (hasText(item.imagePath)) return item.imagePath;
  const key = item.imageKey as NewsImageKey;
  return (NEWS_IMAGE_KEYS as readonly string[]).includes(key) ? NEWS_IMAGES[key] : NEWS_IMAGES[NEWS_IMAGE_KEYS[0]];
}

// The sample texts carry the protocol version as placeholders; they are
// filled here so a player never sees the braces.
function legacyEntry(item: LauncherNewsOutput, language: string) {
  const id = item.legacyCopyId;
  if (!isSampleNewsId(id)) return null;
  const entry = sampleNewsText(language, id);
  const values = { protocol: `V${GAME_PROTOCOL_VERSION}`, protocolLower: `v${GAME_PROTOCOL_VERSION}` };
  return {
    title: interpolate(entry.title, values),
    tag: interpolate(entry.tag, values),
    content: interpolate(entry.content, values),
  };
}

export interface NewsTexts {
  title: string;
  body: string;
  summary: string;
  tag: string;
  ctaLabel: string;
}

export function newsTexts(item: LauncherNewsOutput, language: string): NewsTexts {
  const legacy = legacyEntry(item, language);
  const body = pickTranslation(item.bodyTranslations, language);
  const summary = pickTranslation(item.summaryTranslations, language);
  return {
    title: pickTranslation(item.titleTranslations, language) ?? legacy?.title ?? DEFAULT_NEWS_TITLE,
    body: body ?? legacy?.content ?? summary ?? NEWS_PLACEHOLDER,
    summary: summary ?? legacy?.content ?? body ?? NEWS_PLACEHOLDER,
    tag: pickTranslation(item.tagTranslations, language) ?? legacy?.tag ?? categoryName(item.category),
    ctaLabel: pickTranslation(item.ctaLabelTranslations, language) ?? dictionaryFor(language).news.readMore,
  };
}

export const LEAD_EXCERPT_LIMIT = 220;
export const CARD_EXCERPT_LIMIT = 120;

export function plainExcerpt(text: string, limit: number): string {
  const flat = text
    .replace(/<[^>]*>/g, ' ')
    .replace(/&nbsp;/gi, ' ')
    .split(/\r?\n|\r/)
    .map((line) => line.trim())
    .filter((line) => line !== '')
    .join(' ')
    .replace(/\s+/g, ' ');
  if (flat.length <= limit) return flat;
  let cut = flat.slice(0, limit);
  const space = cut.lastIndexOf(' ');
  if (space > 60) cut = cut.slice(0, space);
  return `${cut.trim()}...`;
}

export function newsExcerpt(item: LauncherNewsOutput, language: string, limit: number): string {
  return plainExcerpt(newsTexts(item, language).summary, limit);
}

function instant(value: unknown): number | null {
  if (typeof value !== 'string' && typeof value !== 'number') return null;
  const t = new Date(value).getTime();
  return Number.isNaN(t) ? null : t;
}

// Later first; an unreadable date on either side compares as equal.
function newerFirst(a: LauncherNewsOutput, b: LauncherNewsOutput): number {
  const ta = instant(a.publishedAt);
  const tb = instant(b.publishedAt);
  return ta === null || tb === null ? 0 : tb - ta;
}

const flagFirst = (a: boolean, b: boolean) => Number(Boolean(b)) - Number(Boolean(a));

export function sortNewsItems(items: readonly LauncherNewsOutput[] | null | undefined): LauncherNewsOutput[] {
  return [...(items ?? [])].sort(
    (a, b) =>
      flagFirst(a.isPinned, b.isPinned) ||
      flagFirst(a.isFeatured, b.isFeatured) ||
      a.orderIndex - b.orderIndex ||
      newerFirst(a, b),
  );
}

export function sortAdminNewsItems(items: readonly LauncherNewsOutput[]): LauncherNewsOutput[] {
  return [...items].sort((a, b) => a.orderIndex - b.orderIndex || newerFirst(a, b));
}

// What the news list shows: the samples, the sorted list, or nothing while
// the first load runs.
export function shownNews(
  newsItems: readonly LauncherNewsOutput[] | null | undefined,
  useFallback: boolean,
  isReady: boolean,
): LauncherNewsOutput[] | null {
  if (useFallback) return FALLBACK_NEWS;
  if (!isReady) return null;
  return sortNewsItems(newsItems);
}

export const NEWS_CARD_COUNT = 6;

export function newsLayout(items: readonly LauncherNewsOutput[], expanded: boolean) {
  const [lead, ...others] = items;
  return {
    lead: lead ?? null,
    cards: expanded ? others : others.slice(0, NEWS_CARD_COUNT),
    hasMore: !expanded && others.length > NEWS_CARD_COUNT,
  };
}

const ESCAPES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

// A body that holds markup is used as written; plain text becomes paragraphs
// at blank lines, its single line breaks kept. Sanitising comes after.
export function newsBodyHtml(text: string): string {
  const body = text.trim();
  if (/<[a-z][\s\S]*>/i.test(body)) return body;
  return body
    .split(/\r?\n\r?\n/)
    .map((p) => `<p>${p.replace(/[&<>"']/g, (c) => ESCAPES[c]).replace(/\r?\n/g, '<br />')}</p>`)
    .join('');
}

// The dust tile laid over the hero, the news cards and the dialog.
const DUST_DOTS: Array<[number, number, number, string, number]> = [
  [18, 24, 1.1, '#c8aa6e', 0.38],
  [52, 70, 1.3, '#c8aa6e', 0.28],
  [102, 32, 1.2, '#c8aa6e', 0.3],
  [120, 94, 1.1, '#c8aa6e', 0.24],
  [78, 118, 1.4, '#c8aa6e', 0.34],
  [30, 112, 1, '#c8aa6e', 0.26],
  [88, 82, 0.8, '#f0e6d2', 0.18],
  [126, 18, 0.8, '#f0e6d2', 0.2],
  [8, 90, 0.9, '#f0e6d2', 0.18],
];

export const DUST_TEXTURE = `data:image/svg+xml;charset=UTF-8,${encodeURIComponent(
  `<svg xmlns="http://www.w3.org/2000/svg" width="140" height="140" viewBox="0 0 140 140">${DUST_DOTS.map(
    ([cx, cy, r, fill, opacity]) => `<circle cx="${cx}" cy="${cy}" r="${r}" fill="${fill}" opacity="${opacity}"/>`,
  ).join('')}</svg>`,
)}`;
