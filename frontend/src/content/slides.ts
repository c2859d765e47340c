// The hero's slides: built-in images and texts, the fallback slide, and the
// carousel's index rules.
import { builtInSlideText, type BuiltInSlideKey } from '../i18n';
import nerrowStronghold from '../assets/hero/nerrow-stronghold.svg';
import ithralBeacon from '../assets/hero/ithral-beacon.svg';
import wingedClash from '../assets/hero/winged-clash.svg';
import tobbinClan from '../assets/hero/tobbin-clan.svg';
import celestialCitadel from '../assets/hero/celestial-citadel.svg';
import type { LauncherSlideOutput } from './records';
import { pickTranslation } from './translations';

export const HERO_IMAGE_KEYS = [
  'nerrow-stronghold',
  'ithral-beacon',
  'winged-clash',
  'tobbin-clan',
  'celestial-citadel',
] as const satisfies readonly BuiltInSlideKey[];

export type HeroImageKey = (typeof HERO_IMAGE_KEYS)[number];

export const HERO_IMAGES: Record<HeroImageKey, string> = {
  'nerrow-stronghold': nerrowStronghold,
  'ithral-beacon': ithralBeacon,
  'winged-clash': wingedClash,
  'tobbin-clan': tobbinClan,
  'celestial-citadel': celestialCitadel,
};

export const FALLBACK_SLIDES: LauncherSlideOutput[] = [
  {
    id: 'fallback-nerrow-stronghold',
    imageKey: 'nerrow-stronghold',
    imagePath: null,
    legacyCopyKey: 'nerrow-stronghold',
    titles: {},
    descriptions: {},
    orderIndex: 0,
    isActive: true,
  },
];

export const DEFAULT_SLIDE_TITLE = 'Pelmo-Ruvo';
export const DEFAULT_SLIDE_DESCRIPTION = 'Prepare your launcher content from the admin tools.';

export function isHeroImageKey(key: unknown): key is HeroImageKey {
  return typeof key === 'string' && (HERO_IMAGE_KEYS as readonly string[]).includes(key);
}

export function hasText(value: string | null | undefined): value is string {
  return typeof value === 'string' && value.trim() !== '';
}

export function slideImage(slide: Pick<LauncherSlideOutput, 'imagePath' | 'imageKey'>): string {
  if (hasText(slide.imagePath)) return slide.imagePath;
  return isHeroImageKey(slide.imageKey) ? HERO_IMAGES[slide.imageKey] : HERO_IMAGES[HERO_IMAGE_KEYS[0]];
}

export function slideTexts(slide: LauncherSlideOutput, language: string): { title: string; description: string } {
  const legacy = isHeroImageKey(slide.legacyCopyKey) ? builtInSlideText(language, slide.legacyCopyKey) : null;
  return {
    title: pickTranslation(slide.titles, language) ?? legacy?.title ?? DEFAULT_SLIDE_TITLE,
    description: pickTranslation(slide.descriptions, language) ?? legacy?.description ?? DEFAULT_SLIDE_DESCRIPTION,
  };
}

export function shownSlides(slides: readonly LauncherSlideOutput[] | null | undefined): readonly LauncherSlideOutput[] {
  return slides && slides.length > 0 ? slides : FALLBACK_SLIDES;
}

// The index to show for a list of `length` slides: back to the first when the
// list became too short.
export function clampSlideIndex(index: number, length: number): number {
  return index >= 0 && index < length ? index : 0;
}

export function stepSlideIndex(index: number, step: number, length: number): number {
  if (length <= 0) return 0;
  return (((index + step) % length) + length) % length;
}

export const CAROUSEL_INTERVAL_MS = 10000;

export type CardPose = 'active' | 'hover' | 'inactive';

export function cardPose(k: number, current: number, hovered: number | null) {
  const d = Math.abs(current - k);
  if (k === current) {
    return { pose: 'active' as CardPose, width: 320, y: -15, z: 40, rotateY: 0, scale: 1.05, opacity: 1, zIndex: 50 };
  }
  if (hovered === k) {
    return { pose: 'hover' as CardPose, width: 130, y: -5, z: 0, rotateY: k < current ? 15 : -15, scale: 1, opacity: 0.9, zIndex: 40 - d };
  }
  return { pose: 'inactive' as CardPose, width: 100, y: 0, z: -40 * d, rotateY: k < current ? 35 : -35, scale: 0.9, opacity: 0.6, zIndex: 40 - d };
}
