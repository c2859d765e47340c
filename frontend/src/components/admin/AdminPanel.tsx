// The administration panel: a full-window overlay with the four content
// sections, their lists and forms. It keeps the selection and the working
// copies of slides and news for as long as it is mounted (the signed-in
// session) and turns the administrator's actions into the root view's
// administration operations, which call the launcher and reload the lists.
import './admin.css';
import { AnimatePresence, motion } from 'framer-motion';
import { Globe, Link as LinkIcon, Newspaper, Plus, SlidersHorizontal, X } from 'lucide-react';
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { newsImage, newsTexts } from '../../content/news';
import type {
  LauncherFloatingMenuItemOutput,
  LauncherHeaderMenuItemOutput,
  LauncherNewsOutput,
  LauncherSlideOutput,
} from '../../content/records';
import { hasText, slideImage, slideTexts } from '../../content/slides';
import type { AdminOperations } from '../../content/store';
import { categoryName, pickMenuLabel, sortByOrderIndex } from '../../content/translations';
import { formatDate, normalizeLanguage } from '../../i18n';
import { useDialogFocus } from '../useDialogFocus';
import { defaultNews, defaultSlide, loadNews, loadSlide, newsRecord, slideRecord, type NewsMutationInput } from './adminForms';
import { FOCUS, logFailure, sectionActions, useSectionState, type SectionState } from './adminUi';
import { FloatingMenuEditor, HeaderMenuEditor } from './MenuEditors';
import { NewsForm } from './NewsForm';
import { SlideForm } from './SlideForm';

export type AdminSection = 'slides' | 'floating' | 'header' | 'news';

export interface AdminPanelProps extends AdminOperations {
  isOpen: boolean;
  // What held focus when the panel was asked for; focus goes back there.
  opener?: HTMLElement | null;
  language: string;
  slides: LauncherSlideOutput[];
  floatingMenuItems: LauncherFloatingMenuItemOutput[];
  headerMenuItems: LauncherHeaderMenuItemOutput[];
  newsItems: LauncherNewsOutput[];
  qualifyingCharacterCount: number;
  isBusy: boolean;
  error: string | null;
  onClose(): void;
}

const SECTIONS: Record<AdminSection, { button: string; icon: typeof Globe; caption: string; heading: string; description: string; workspace: string }> = {
  slides: {
    button: 'Slides',
    icon: SlidersHorizontal,
    caption: 'Launcher Slides',
    heading: 'Hero slider admin',
    description: 'Select an existing slide to edit it, or create a new one with a bundled image or a custom upload from your PC.',
    workspace: 'Modify the selected slide directly, switch between bundled artwork, or upload a new visual with the native file browser.',
  },
  floating: {
    button: 'Floating',
    icon: Globe,
    caption: 'Floating Quick Links',
    heading: 'Floating menu admin',
    description: 'Edit the right-side quick links, including their labels, links, order, visibility, and icon type.',
    workspace: 'Manage the icon, link target, localized labels, order, and visibility of each floating quick link.',
  },
  header: {
    button: 'Header',
    icon: LinkIcon,
    caption: 'Header Navigation',
    heading: 'Header menu admin',
    description: 'Edit the top navigation labels, links, order, and visibility from the same admin panel.',
    workspace: 'Manage the label, link target, order, and visibility of each header navigation item.',
  },
  news: {
    button: 'News',
    icon: Newspaper,
    caption: 'Launcher News',
    heading: 'Newsroom admin',
    description: 'Curate launcher headlines with categories, severity, publication windows, and premium visuals from the same admin panel.',
    workspace: 'Set the news category, severity, publish timing, localized copy, and external CTA for the selected article.',
  },
};

export function builderAccessText(count: number): string {
  return count > 0 ? `${count} qualifying builder character(s) detected.` : 'No qualifying builder character detected.';
}

interface ImageReply {
  imageKey: string | null;
  imagePath: string | null;
}
const imageReply = (reply: unknown): ImageReply | null =>
  reply !== null && typeof reply === 'object' ? { imageKey: (reply as ImageReply).imageKey ?? null, imagePath: (reply as ImageReply).imagePath ?? null } : null;

export default function AdminPanel(props: AdminPanelProps) {
  const [section, setSection] = useState<AdminSection>('slides');
  const slides = useMemo(() => sortByOrderIndex(props.slides), [props.slides]);
  const news = useMemo(() => sortByOrderIndex(props.newsItems), [props.newsItems]);
  const slide = useSectionState(slides, props.isOpen, loadSlide, defaultSlide);
  const newsSection = useSectionState(news, props.isOpen, loadNews, () => defaultNews());
  const [slideUploading, setSlideUploading] = useState(false);
  const [newsUploading, setNewsUploading] = useState(false);
  const [inlineUploading, setInlineUploading] = useState(false);

  // The page behind the overlay does not scroll while it is open.
  useEffect(() => {
    if (!props.isOpen) return;
    const before = document.body.style.overflow;
    document.body.style.overflow = 'hidden';
    return () => {
      document.body.style.overflow = before;
    };
  }, [props.isOpen]);

  const slideActions = sectionActions(
    slide as SectionState,
    slides,
    { create: props.onCreate, update: props.onUpdate, reorder: props.onReorder, remove: props.onDelete },
    props.isBusy,
    'slide',
  );
  const newsActions = sectionActions(
    newsSection as SectionState,
    news,
    { create: props.onCreateNews, update: props.onUpdateNews, reorder: props.onReorderNews, remove: props.onDeleteNews },
    props.isBusy,
    'news item',
  );

  const browse = (operation: (path: string | null) => Promise<unknown>, current: string | null, setRunning: (v: boolean) => void, apply: (reply: ImageReply) => void) => {
    setRunning(true);
    operation(hasText(current) ? current : null)
      .then((reply) => {
        const image = imageReply(reply);
        if (image) apply(image);
      })
      .catch(logFailure('Failed to pick or upload the image'))
      .finally(() => setRunning(false));
  };

  const insertInlineImage = async (): Promise<string | null> => {
    setInlineUploading(true);
    try {
      const image = imageReply(await props.onBrowseNewsImage(null));
      return image && hasText(image.imagePath) ? image.imagePath : null;
    } catch (error) {
      logFailure('Failed to insert the inline image')(error);
      return null;
    } finally {
      setInlineUploading(false);
    }
  };

  const info = SECTIONS[section];
  const caption =
    section === 'slides'
      ? slide.creating
        ? 'Create a new slide'
        : 'Edit selected slide'
      : section === 'news'
        ? newsSection.creating
          ? 'Create a new news item'
          : 'Edit selected news item'
        : section === 'floating'
          ? 'Edit floating quick links'
          : 'Edit header navigation';
  const language = normalizeLanguage(props.language);

  if (typeof document === 'undefined') return null;
  return createPortal(
    <AnimatePresence>
      {props.isOpen && (
        <motion.div
          key="admin"
          data-testid="admin-overlay"
          className="fixed inset-0 z-[120] bg-[#010a13]/90 backdrop-blur-md"
          initial={{ opacity: 0 }}
          animate={{ opacity: 1 }}
          exit={{ opacity: 0 }}
          transition={{ duration: 0.2 }}
        >
          <PanelBody onClose={props.onClose} opener={props.opener}>
            <aside className="flex w-[408px] shrink-0 flex-col gap-4 overflow-hidden border-r border-[#1e282d] p-6">
              <div>
                <p className="mb-2 font-gaming text-[11px] uppercase tracking-[0.25em] text-[#a09b8c]">Content sections</p>
                <div className="grid grid-cols-2 gap-2">
                  {(Object.keys(SECTIONS) as AdminSection[]).map((key) => (
                    <button
                      key={key}
                      type="button"
                      data-testid={`admin-section-${key}`}
                      aria-pressed={section === key}
                      onClick={() => setSection(key)}
                      className={`border px-3 py-2 font-gaming text-xs uppercase tracking-[0.2em] ${FOCUS} ${
                        section === key ? 'border-[#c8aa6e] bg-[#c8aa6e]/15 text-[#f0e6d2]' : 'border-[#1e282d] text-[#a09b8c] hover:text-[#f0e6d2]'
                      }`}
                    >
                      {SECTIONS[key].button}
                    </button>
                  ))}
                </div>
              </div>
              <div>
                <p className="flex items-center gap-2 font-gaming text-[11px] uppercase tracking-[0.25em] text-[#c8aa6e]">
                  <info.icon size={14} aria-hidden="true" />
                  {info.caption}
                </p>
                <h2 id="admin-title" className="mt-1 font-gaming text-xl text-[#f0e6d2]">
                  {info.heading}
                </h2>
                <p className="mt-1 font-ui text-xs text-[#a09b8c]">{info.description}</p>
              </div>
              <div className="border border-[#1e282d] p-3">
                <p className="font-gaming text-[11px] uppercase tracking-[0.25em] text-[#c8aa6e]">Builder access</p>
                <p data-testid="admin-builder-access" className="mt-1 font-ui text-xs text-[#f0e6d2]">
                  {builderAccessText(props.qualifyingCharacterCount)}
                </p>
              </div>
              <button
                type="button"
                data-testid="admin-new"
                disabled={section === 'floating' || section === 'header'}
                onClick={() => (section === 'slides' ? slide.startNew() : newsSection.startNew())}
                className={`flex items-center justify-center gap-2 border border-[#c8aa6e]/60 px-3 py-2 font-gaming text-[11px] uppercase tracking-[0.2em] text-[#c8aa6e] disabled:cursor-not-allowed disabled:opacity-50 ${FOCUS}`}
              >
                <Plus size={14} aria-hidden="true" />
                {section === 'slides' ? 'New slide' : section === 'news' ? 'New news item' : 'Managed in editor'}
              </button>
              <div className="min-h-0 flex-1 overflow-y-auto" data-testid="admin-list">
                {section === 'slides' && (
                  <ItemList
                    items={slides}
                    selectedId={slide.creating ? null : slide.selectedId}
                    onSelect={slide.select}
                    entry={(s) => ({ image: slideImage(s), title: slideTexts(s, language).title, line: `#${s.orderIndex + 1} • ${s.isActive ? 'Visible' : 'Hidden'}` })}
                  />
                )}
                {section === 'news' && (
                  <ItemList
                    items={news}
                    selectedId={newsSection.creating ? null : newsSection.selectedId}
                    onSelect={newsSection.select}
                    entry={(n) => ({
                      image: newsImage(n),
                      title: newsTexts(n, language).title,
                      line: `#${n.orderIndex + 1} • ${categoryName(n.category)} • ${n.isActive ? 'Visible' : 'Hidden'} • ${formatDate(n.publishedAt, language)}`,
                    })}
                  />
                )}
                {section === 'floating' && (
                  <CardList
                    items={sortByOrderIndex(props.floatingMenuItems)}
                    entry={(i) => ({
                      label: pickMenuLabel(i.labelTranslations, language, language, 'Untitled floating link'),
                      line: `#${i.orderIndex + 1} • ${i.iconKey} • ${i.isActive ? 'Visible' : 'Hidden'}`,
                    })}
                  />
                )}
                {section === 'header' && (
                  <CardList
                    items={sortByOrderIndex(props.headerMenuItems)}
                    entry={(i) => ({ label: pickMenuLabel(i.labelTranslations, language, language, 'Untitled menu'), line: `#${i.orderIndex + 1} • ${i.isActive ? 'Visible' : 'Hidden'}` })}
                  />
                )}
              </div>
            </aside>

            <section className="min-w-0 flex-1 overflow-y-auto p-8" aria-busy={props.isBusy}>
              <span className="inline-block border border-[#c8aa6e]/50 px-3 py-1 font-ui text-[10px] uppercase tracking-[0.3em] text-[#c8aa6e]">Editing workspace</span>
              <h3 data-testid="admin-caption" className="mt-3 font-gaming text-2xl text-[#f0e6d2]">
                {caption}
              </h3>
              <p className="mt-1 font-ui text-sm text-[#a09b8c]">{info.workspace}</p>
              {props.error && (
                <p role="alert" data-testid="admin-error" className="mt-4 border border-[#ef4444]/60 bg-[#ef4444]/10 px-4 py-3 font-ui text-sm text-[#fca5a5]">
                  {props.error}
                </p>
              )}
              <div className="mt-6">
                {section === 'slides' && (
                  <SlideForm
                    working={slide.working}
                    isBusy={props.isBusy}
                    uploading={slideUploading}
                    footer={slideActions.footer}
                    onChange={(next) => slide.setWorking(next)}
                    onBrowse={() =>
                      browse(props.onBrowseImage, slide.working.imagePath, setSlideUploading, (image) => slide.setWorking((prev) => ({ ...prev, ...image })))
                    }
                    onSave={() => slideActions.save(slideRecord(slide.working))}
                  />
                )}
                {section === 'news' && (
                  <NewsForm
                    working={newsSection.working}
                    language={language}
                    isBusy={props.isBusy}
                    uploading={newsUploading}
                    inlineUploading={inlineUploading}
                    footer={newsActions.footer}
                    onChange={(update) => newsSection.setWorking((prev: NewsMutationInput) => update(prev))}
                    onBrowse={() =>
                      browse(props.onBrowseNewsImage, newsSection.working.imagePath, setNewsUploading, (image) =>
                        newsSection.setWorking((prev: NewsMutationInput) => ({ ...prev, ...image })),
                      )
                    }
                    onInsertImage={insertInlineImage}
                    onSave={() => newsActions.save(newsRecord(newsSection.working))}
                  />
                )}
                {section === 'floating' && (
                  <FloatingMenuEditor
                    items={props.floatingMenuItems}
                    language={language}
                    isBusy={props.isBusy}
                    operations={{
                      onCreate: props.onCreateFloatingMenuItem,
                      onUpdate: props.onUpdateFloatingMenuItem,
                      onDelete: props.onDeleteFloatingMenuItem,
                      onReorder: props.onReorderFloatingMenuItems,
                    }}
                  />
                )}
                {section === 'header' && (
                  <HeaderMenuEditor
                    items={props.headerMenuItems}
                    language={language}
                    isBusy={props.isBusy}
                    operations={{
                      onCreate: props.onCreateHeaderMenuItem,
                      onUpdate: props.onUpdateHeaderMenuItem,
                      onDelete: props.onDeleteHeaderMenuItem,
                      onReorder: props.onReorderHeaderMenuItems,
                    }}
                  />
                )}
              </div>
            </section>
          </PanelBody>
        </motion.div>
      )}
    </AnimatePresence>,
    document.body,
  );
}

function PanelBody({ onClose, opener, children }: { onClose(): void; opener?: HTMLElement | null; children: ReactNode }) {
  const panelRef = useRef<HTMLDivElement | null>(null);
  const onKeyDown = useDialogFocus(panelRef, opener);
  return (
    <motion.div
      ref={panelRef}
      role="dialog"
      aria-modal="true"
      aria-labelledby="admin-title"
      tabIndex={-1}
      data-testid="admin-panel"
      onKeyDown={onKeyDown}
      className="relative flex h-full w-full outline-none"
      initial={{ opacity: 0, y: 12, scale: 0.995 }}
      animate={{ opacity: 1, y: 0, scale: 1 }}
      exit={{ opacity: 0, y: 8, scale: 0.995 }}
      transition={{ duration: 0.2, ease: 'easeOut' }}
    >
      <button
        type="button"
        data-testid="admin-close"
        aria-label="Close the administration panel"
        onClick={onClose}
        className={`absolute right-5 top-5 z-10 flex h-10 w-10 items-center justify-center rounded-full border border-[#1e282d] bg-[#010a13] text-[#a09b8c] hover:text-[#ef4444] ${FOCUS}`}
      >
        <X size={18} aria-hidden="true" />
      </button>
      {children}
    </motion.div>
  );
}

function ItemList<T extends { id: string }>(props: { items: readonly T[]; selectedId: string | null; onSelect(id: string): void; entry(item: T): { image: string; title: string; line: string } }) {
  return (
    <ul className="space-y-2">
      {props.items.map((item) => {
        const e = props.entry(item);
        const selected = item.id === props.selectedId;
        return (
          <li key={item.id}>
            <button
              type="button"
              data-testid="admin-list-entry"
              data-id={item.id}
              aria-pressed={selected}
              onClick={() => props.onSelect(item.id)}
              className={`flex w-full items-center gap-3 border p-2 text-left ${FOCUS} ${selected ? 'border-[#c8aa6e] bg-[#c8aa6e]/10' : 'border-[#1e282d] hover:border-[#c8aa6e]/40'}`}
            >
              <img src={e.image} alt="" className="h-16 w-24 shrink-0 object-cover" />
              <span className="min-w-0">
                <span className="block truncate font-gaming text-sm text-[#f0e6d2]">{e.title}</span>
                <span className="block font-ui text-[11px] text-[#a09b8c]">{e.line}</span>
              </span>
            </button>
          </li>
        );
      })}
    </ul>
  );
}

function CardList<T extends { id: string; href: string }>(props: { items: readonly T[]; entry(item: T): { label: string; line: string } }) {
  return (
    <ul className="space-y-2">
      {props.items.map((item) => {
        const e = props.entry(item);
        return (
          <li key={item.id} data-testid="admin-list-card" className="border border-[#1e282d] p-3">
            <p className="font-gaming text-sm text-[#f0e6d2]">{e.label}</p>
            <p className="truncate font-ui text-[11px] text-[#a09b8c]">{item.href}</p>
            <p className="font-ui text-[11px] text-[#a09b8c]">{e.line}</p>
          </li>
        );
      })}
    </ul>
  );
}
