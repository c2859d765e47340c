// The news form: picture, category and severity, slug, author, publication
// window, the call to action, the flags, and per language the title, tag,
// CTA label, summary and the rich-text body.
import type { FormEvent } from 'react';
import { LEAD_EXCERPT_LIMIT, NEWS_IMAGE_KEYS, NEWS_IMAGES, newsImage, newsTexts, plainExcerpt } from '../../content/news';
import type { LauncherNewsOutput } from '../../content/records';
import { hasText } from '../../content/slides';
import { categoryName } from '../../content/translations';
import { formatDate, type Language } from '../../i18n';
import { followedSlug, fromLocalInput, NEWS_CATEGORIES, NEWS_SEVERITIES, slugForm, toLocalInput, type NewsMutationInput } from './adminForms';
import { CARD, Checkbox, Field, FormFooter, INPUT, SELECT, LanguageCards, withEntry, type FooterProps } from './adminUi';
import { RichTextEditor } from './RichTextEditor';
import { ImageButtons, LibraryButton } from './SlideForm';

export const NEWS_IMAGE_LABELS: Record<(typeof NEWS_IMAGE_KEYS)[number], string> = {
  'dravel-fortress-siege': 'Fortress siege',
  'vellith-vein': 'Vellith vein',
  'ithral-rebalance': 'Celestial citadel',
};

export interface NewsFormProps {
  working: NewsMutationInput;
  language: Language;
  isBusy: boolean;
  uploading: boolean;
  inlineUploading: boolean;
  footer: Omit<FooterProps, 'isBusy' | 'createLabel' | 'saveDisabled'>;
  onChange(update: (previous: NewsMutationInput) => NewsMutationInput): void;
  onBrowse(): void;
  onInsertImage(): Promise<string | null>;
  onSave(): void;
}

type MapField = 'titleTranslations' | 'tagTranslations' | 'ctaLabelTranslations' | 'summaryTranslations' | 'bodyTranslations';

export function NewsForm(props: NewsFormProps) {
  const { working: w, language, isBusy, uploading } = props;
  const set = (fields: Partial<NewsMutationInput>) => props.onChange((prev) => ({ ...prev, ...fields }));
  const setEntry = (field: MapField, lang: string, text: string) =>
    props.onChange((prev) => {
      const next = { ...prev, [field]: withEntry(prev[field], lang, text) };
      if (field === 'titleTranslations') next.slug = followedSlug(prev.slug, prev.titleTranslations, next.titleTranslations, language);
      return next;
    });
  const preview = newsTexts({ ...w, id: 'preview', orderIndex: 0 } as LauncherNewsOutput, language);
  const custom = hasText(w.imagePath);
  const submit = (event: FormEvent) => {
    event.preventDefault();
    props.onSave();
  };

  return (
    <form data-testid="admin-news-form" onSubmit={submit} className="space-y-4">
      <div className="grid grid-cols-[420px_1fr] gap-6">
        <div className="space-y-4">
          <img src={newsImage(w)} alt="Selected news preview" className="h-[220px] w-full border border-[#1e282d] object-cover" />
          <div data-testid="admin-news-preview" className={CARD}>
            <div className="mb-2 flex flex-wrap gap-1 font-ui text-[10px] uppercase tracking-widest">
              {[categoryName(w.category), categoryName(w.severity), w.isPinned ? 'Pinned' : null, w.isFeatured ? 'Featured' : null]
                .filter((b): b is string => b !== null)
                .map((badge) => (
                  <span key={badge} className="border border-[#c8aa6e]/50 px-1.5 py-0.5 text-[#c8aa6e]">
                    {badge}
                  </span>
                ))}
            </div>
            <p className="font-gaming text-sm text-[#f0e6d2]">{preview.title}</p>
            <p className="font-ui text-[11px] text-[#a09b8c]">{formatDate(w.publishedAt, language, { includeTime: true })}</p>
            <p className="mt-2 font-ui text-xs text-[#f0e6d2]">{plainExcerpt(preview.summary, LEAD_EXCERPT_LIMIT)}</p>
            {hasText(w.expiresAt) && <p className="mt-2 font-ui text-[11px] text-[#a09b8c]">Expires {formatDate(w.expiresAt, language, { includeTime: true })}</p>}
          </div>
          <ImageButtons custom={custom} disabled={isBusy || uploading} uploading={uploading} onBrowse={props.onBrowse} onRevert={() => set({ imageKey: NEWS_IMAGE_KEYS[0], imagePath: null })} />
          <div className={CARD}>
            <p className="mb-2 font-gaming text-[11px] uppercase tracking-[0.2em] text-[#c8aa6e]">Existing image library</p>
            <div className="grid grid-cols-2 gap-2">
              {NEWS_IMAGE_KEYS.map((key) => (
                <LibraryButton key={key} image={NEWS_IMAGES[key]} label={NEWS_IMAGE_LABELS[key]} current={!custom && w.imageKey === key} onClick={() => set({ imageKey: key, imagePath: null })} />
              ))}
            </div>
          </div>
          <Field label="Category">
            {(id) => (
              <select id={id} data-testid="admin-news-category" value={w.category} onChange={(e) => set({ category: e.target.value })} className={SELECT}>
                {NEWS_CATEGORIES.map((c) => (
                  <option key={c} value={c}>
                    {categoryName(c)}
                  </option>
                ))}
              </select>
            )}
          </Field>
          <Field label="Severity">
            {(id) => (
              <select id={id} data-testid="admin-news-severity" value={w.severity} onChange={(e) => set({ severity: e.target.value })} className={SELECT}>
                {NEWS_SEVERITIES.map((s) => (
                  <option key={s} value={s}>
                    {categoryName(s)}
                  </option>
                ))}
              </select>
            )}
          </Field>
        </div>

        <div className="space-y-3">
          <div className={`${CARD} space-y-3`}>
            <Field label="Slug" hint="Auto-filled from the localized title until you customize it manually.">
              {(id) => <input id={id} data-testid="admin-news-slug" value={w.slug} onChange={(e) => set({ slug: slugForm(e.target.value) })} className={INPUT} />}
            </Field>
            <Field label="Author label">
              {(id) => <input id={id} data-testid="admin-news-author" value={w.authorLabel} onChange={(e) => set({ authorLabel: e.target.value })} className={INPUT} />}
            </Field>
            <div className="grid grid-cols-2 gap-3">
              <Field label="Published at">
                {(id) => (
                  <input
                    id={id}
                    type="datetime-local"
                    data-testid="admin-news-published"
                    value={toLocalInput(w.publishedAt)}
                    onChange={(e) => {
                      const iso = fromLocalInput(e.target.value);
                      if (iso !== null) set({ publishedAt: iso });
                    }}
                    className={INPUT}
                  />
                )}
              </Field>
              <Field label="Expires at">
                {(id) => (
                  <input
                    id={id}
                    type="datetime-local"
                    data-testid="admin-news-expires"
                    value={toLocalInput(w.expiresAt)}
                    onChange={(e) => set({ expiresAt: fromLocalInput(e.target.value) })}
                    className={INPUT}
                  />
                )}
              </Field>
            </div>
            <Field label="CTA URL">
              {(id) => <input id={id} type="url" data-testid="admin-news-cta-url" value={w.ctaUrl ?? ''} onChange={(e) => set({ ctaUrl: e.target.value })} className={INPUT} />}
            </Field>
            <div className="flex flex-wrap gap-4">
              <Checkbox label="Featured card" checked={w.isFeatured} onChange={(isFeatured) => set({ isFeatured })} />
              <Checkbox label="Pinned first" checked={w.isPinned} onChange={(isPinned) => set({ isPinned })} />
              <Checkbox label="Visible in launcher" checked={w.isActive} onChange={(isActive) => set({ isActive })} />
            </div>
          </div>
          <LanguageCards>
            {(lang) => (
              <>
                <Field label="Title" language={lang}>
                  {(id) => <input id={id} data-testid={`admin-news-title-${lang}`} value={w.titleTranslations[lang] ?? ''} onChange={(e) => setEntry('titleTranslations', lang, e.target.value)} className={INPUT} />}
                </Field>
                <Field label="Tag label" language={lang}>
                  {(id) => <input id={id} value={w.tagTranslations[lang] ?? ''} onChange={(e) => setEntry('tagTranslations', lang, e.target.value)} className={INPUT} />}
                </Field>
                <Field label="CTA label" language={lang}>
                  {(id) => <input id={id} value={w.ctaLabelTranslations[lang] ?? ''} onChange={(e) => setEntry('ctaLabelTranslations', lang, e.target.value)} className={INPUT} />}
                </Field>
                <Field label="Summary" language={lang}>
                  {(id) => <textarea id={id} rows={3} value={w.summaryTranslations[lang] ?? ''} onChange={(e) => setEntry('summaryTranslations', lang, e.target.value)} className={INPUT} />}
                </Field>
                <div className="space-y-1" data-testid={`admin-news-body-${lang}`}>
                  <p className="font-gaming text-[11px] uppercase tracking-[0.2em] text-[#c8aa6e]">Body</p>
                  <RichTextEditor
                    label={`Body (${lang.toUpperCase()})`}
                    value={w.bodyTranslations[lang] ?? ''}
                    placeholder="Write the full article body here. Use the toolbar to style the content and insert images."
                    disabled={isBusy || props.inlineUploading}
                    onChange={(html) => setEntry('bodyTranslations', lang, html)}
                    onInsertImage={props.onInsertImage}
                  />
                  <p className="font-ui text-[11px] text-[#a09b8c]">Use the editor toolbar to upload inline images into the article body.</p>
                </div>
              </>
            )}
          </LanguageCards>
        </div>
      </div>
      <FormFooter {...props.footer} isBusy={isBusy} saveDisabled={uploading} createLabel="Create news" />
    </form>
  );
}
