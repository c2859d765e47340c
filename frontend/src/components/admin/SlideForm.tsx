// The slide form: the picture (built-in or uploaded), the fallback copy,
// visibility, and a title and description per language.
import { FolderOpen, RotateCcw } from 'lucide-react';
import type { FormEvent } from 'react';
import { HERO_IMAGE_KEYS, HERO_IMAGES, hasText, slideImage } from '../../content/slides';
import { builtInSlideText } from '../../i18n';
import { defaultSlide, type SlideMutationInput } from './adminForms';
import { CARD, Checkbox, Field, FOCUS, FormFooter, INPUT, SELECT, LanguageCards, withEntry, type FooterProps } from './adminUi';

export interface SlideFormProps {
  working: SlideMutationInput;
  isBusy: boolean;
  uploading: boolean;
  footer: Omit<FooterProps, 'isBusy' | 'createLabel' | 'saveDisabled'>;
  onChange(next: SlideMutationInput): void;
  onBrowse(): void;
  onSave(): void;
}

const heroTitle = (key: string) => builtInSlideText('en', key as (typeof HERO_IMAGE_KEYS)[number]).title;

export function SlideForm({ working: w, isBusy, uploading, footer, onChange, onBrowse, onSave }: SlideFormProps) {
  const custom = hasText(w.imagePath);
  const submit = (event: FormEvent) => {
    event.preventDefault();
    onSave();
  };
  return (
    <form data-testid="admin-slide-form" onSubmit={submit} className="space-y-4">
      <div className="grid grid-cols-[420px_1fr] gap-6">
        <div className="space-y-4">
          <img src={slideImage(w)} alt="Selected slide preview" className="h-[220px] w-full border border-[#1e282d] object-cover" />
          <p className="font-ui text-xs text-[#a09b8c]">
            {custom ? 'Custom uploaded image active for this slide.' : 'Bundled launcher image active for this slide.'}
          </p>
          <ImageButtons custom={custom} disabled={isBusy || uploading} uploading={uploading} onBrowse={onBrowse} onRevert={() => onChange({ ...w, imageKey: defaultSlide().imageKey, imagePath: null })} />
          <div className={CARD}>
            <p className="mb-2 font-gaming text-[11px] uppercase tracking-[0.2em] text-[#c8aa6e]">Existing image library</p>
            <div className="grid grid-cols-2 gap-2">
              {HERO_IMAGE_KEYS.map((key) => (
                <LibraryButton
                  key={key}
                  image={HERO_IMAGES[key]}
                  label={heroTitle(key)}
                  current={!custom && w.imageKey === key}
                  onClick={() => onChange({ ...w, imageKey: key, imagePath: null, legacyCopyKey: hasText(w.legacyCopyKey) ? w.legacyCopyKey : key })}
                />
              ))}
            </div>
          </div>
          <Field label="Fallback translated copy">
            {(id) => (
              <select id={id} data-testid="admin-slide-copy" value={w.legacyCopyKey ?? ''} onChange={(e) => onChange({ ...w, legacyCopyKey: e.target.value === '' ? null : e.target.value })} className={SELECT}>
                <option value="">No fallback copy</option>
                {HERO_IMAGE_KEYS.map((key) => (
                  <option key={key} value={key}>
                    {heroTitle(key)}
                  </option>
                ))}
              </select>
            )}
          </Field>
          <Checkbox label="Slide visible in the public launcher" checked={w.isActive} onChange={(isActive) => onChange({ ...w, isActive })} />
        </div>
        <LanguageCards>
          {(language) => (
            <>
              <Field label="Title" language={language}>
                {(id) => <input id={id} data-testid={`admin-slide-title-${language}`} value={w.titles[language] ?? ''} onChange={(e) => onChange({ ...w, titles: withEntry(w.titles, language, e.target.value) })} className={INPUT} />}
              </Field>
              <Field label="Description" language={language}>
                {(id) => <textarea id={id} rows={3} value={w.descriptions[language] ?? ''} onChange={(e) => onChange({ ...w, descriptions: withEntry(w.descriptions, language, e.target.value) })} className={INPUT} />}
              </Field>
            </>
          )}
        </LanguageCards>
      </div>
      <FormFooter {...footer} isBusy={isBusy} saveDisabled={uploading} createLabel="Create slide" />
    </form>
  );
}

export function ImageButtons(props: { custom: boolean; disabled: boolean; uploading: boolean; onBrowse(): void; onRevert(): void }) {
  const button = `flex items-center gap-2 border px-3 py-2 font-gaming text-[11px] uppercase tracking-[0.15em] disabled:cursor-not-allowed disabled:opacity-50 ${FOCUS}`;
  return (
    <div className="flex flex-wrap gap-2">
      <button type="button" data-testid="admin-browse-image" disabled={props.disabled} aria-busy={props.uploading} onClick={props.onBrowse} className={`${button} border-[#c8aa6e]/60 text-[#c8aa6e]`}>
        <FolderOpen size={14} aria-hidden="true" />
        {props.uploading ? 'Uploading image...' : 'Browse image'}
      </button>
      {props.custom && (
        <button type="button" data-testid="admin-revert-image" disabled={props.disabled} onClick={props.onRevert} className={`${button} border-[#1e282d] text-[#f0e6d2]`}>
          <RotateCcw size={14} aria-hidden="true" />
          Revert to bundled library
        </button>
      )}
    </div>
  );
}

export function LibraryButton(props: { image: string; label: string; current: boolean; onClick(): void }) {
  return (
    <button
      type="button"
      aria-pressed={props.current}
      onClick={props.onClick}
      className={`flex items-center gap-2 border p-1 text-left font-ui text-[11px] text-[#f0e6d2] ${FOCUS} ${props.current ? 'border-[#c8aa6e] bg-[#c8aa6e]/10' : 'border-[#1e282d]'}`}
    >
      <img src={props.image} alt="" className="h-14 w-20 shrink-0 object-cover" />
      <span>{props.label}</span>
    </button>
  );
}
