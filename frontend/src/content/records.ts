// The published content as the launcher hands it to the page: slides, news,
// the header and floating menus, and the administrator's access record. Image
// addresses are already absolute (the launcher puts the service's address in
// front of a relative path).

export type TranslationMap = Record<string, string>;

export interface LauncherSlideOutput {
  id: string;
  imageKey: string | null;
  imagePath: string | null;
  legacyCopyKey: string | null;
  titles: TranslationMap;
  descriptions: TranslationMap;
  orderIndex: number;
  isActive: boolean;
}

export interface LauncherNewsOutput {
  id: string;
  slug?: string;
  // Page-side only: the number of the built-in sample item's dictionary texts.
  legacyCopyId?: unknown;
  category: string;
  severity: string;
  titleTranslations: TranslationMap;
  summaryTranslations: TranslationMap;
  bodyTranslations: TranslationMap;
  tagTranslations: TranslationMap;
  ctaLabelTranslations: TranslationMap;
  imageKey: string | null;
  imagePath: string | null;
  ctaUrl: string | null;
  authorLabel: string;
  publishedAt: string;
  expiresAt?: string | null;
  isPinned: boolean;
  isFeatured: boolean;
  isActive: boolean;
  orderIndex: number;
  createdAt?: string;
  updatedAt?: string;
}

export interface LauncherHeaderMenuItemOutput {
  id: string;
  labelTranslations: TranslationMap;
  href: string;
  orderIndex: number;
  isActive: boolean;
}

export interface LauncherFloatingMenuItemOutput extends LauncherHeaderMenuItemOutput {
  iconKey: string;
}

export interface LauncherAdminAccessOutput {
  canManageLauncherContent: boolean;
  qualifyingCharacterCount: number;
}

export interface LauncherAdminAuthInput {
  authToken: string;
  accountUsername: string;
}
