// One news item in a modal dialog above the page: picture, chips, title,
// source and the sanitised body; links in the body open in the player's
// browser, never in the launcher's window.
import { AnimatePresence, motion } from 'framer-motion';
import { ArrowRight, ChevronLeft, ChevronRight, ExternalLink, X } from 'lucide-react';
import { useEffect, useMemo, useRef, type KeyboardEvent, type MouseEvent } from 'react';
import { createPortal } from 'react-dom';
import { openExternalLink } from '../../bridge';
import { DUST_TEXTURE, newsImage, newsTexts } from '../../content/news';
import type { LauncherNewsOutput } from '../../content/records';
import { formatDate, normalizeLanguage, useI18n } from '../../i18n';
import { useDialogFocus } from '../useDialogFocus';
import { sanitizedNewsBody } from './newsBody';
import { severityClasses } from './newsSeverity';

export interface NewsModalProps {
  isOpen: boolean;
  item: LauncherNewsOutput | null;
  language: string;
  onClose(): void;
  onNext(): void;
  onPrev(): void;
}

const FOCUS = 'outline-none focus-visible:ring-2 focus-visible:ring-[#c8aa6e] focus-visible:ring-offset-2 focus-visible:ring-offset-[#010a13]';

export function NewsModal({ isOpen, item, language, onClose, onNext, onPrev }: NewsModalProps) {
  const open = isOpen && item !== null;
  useEffect(() => {
    if (!open) return;
    const before = document.body.style.overflow;
    document.body.style.overflow = 'hidden';
    return () => {
      document.body.style.overflow = before;
    };
  }, [open]);
  if (typeof document === 'undefined') return null;
  return createPortal(
    <AnimatePresence>{open && item && <NewsDialog key="news-dialog" item={item} language={language} onClose={onClose} onNext={onNext} onPrev={onPrev} />}</AnimatePresence>,
    document.body,
  );
}

function NewsDialog({ item, language, onClose, onNext, onPrev }: Omit<NewsModalProps, 'isOpen' | 'item'> & { item: LauncherNewsOutput }) {
  const { content } = useI18n();
  const panelRef = useRef<HTMLDivElement | null>(null);
  const texts = newsTexts(item, language);
  const body = useMemo(() => sanitizedNewsBody(texts.body), [texts.body]);
  const date = formatDate(item.publishedAt, normalizeLanguage(language), { includeTime: true });
  const cta = typeof item.ctaUrl === 'string' && item.ctaUrl !== '' ? item.ctaUrl : null;

  const trapFocus = useDialogFocus(panelRef);

  // Focus stays inside the dialog; Escape closes it.
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === 'Escape') {
      event.stopPropagation();
      onClose();
      return;
    }
    trapFocus(event);
  };

  const onBodyClick = (event: MouseEvent<HTMLDivElement>) => {
    const anchor = (event.target as Element | null)?.closest?.('a[href]') as HTMLAnchorElement | null;
    if (!anchor) return;
    event.preventDefault();
    void openExternalLink(anchor.href);
  };

  return (
    <motion.div className="fixed inset-0 z-[10000] flex items-center justify-center" initial={{ opacity: 1 }} exit={{ opacity: 1 }}>
      <motion.div
        data-testid="news-backdrop"
        aria-hidden="true"
        className="absolute inset-0 z-0 bg-black/95 backdrop-blur-2xl"
        initial={{ opacity: 0 }}
        animate={{ opacity: 1 }}
        exit={{ opacity: 0 }}
        onClick={onClose}
      />
      <motion.div
        ref={panelRef}
        role="dialog"
        aria-modal="true"
        aria-labelledby="news-dialog-title"
        tabIndex={-1}
        data-testid="news-dialog"
        data-news-id={item.id}
        onKeyDown={onKeyDown}
        initial={{ opacity: 0, scale: 0.95, y: 30 }}
        animate={{ opacity: 1, scale: 1, y: 0 }}
        exit={{ opacity: 0, scale: 0.95, y: 30 }}
        transition={{ duration: 0.5, ease: [0.22, 1, 0.36, 1] }}
        className="relative z-10 flex h-[86vh] w-[95vw] max-w-[72rem] flex-col overflow-hidden border border-[#c8aa6e]/30 bg-[#010a13] outline-none md:flex-row"
      >
        <button
          type="button"
          data-testid="news-close"
          aria-label={content.settings.closeButton}
          onClick={onClose}
          className={`absolute right-4 top-4 z-10 flex h-9 w-9 items-center justify-center border border-[#c8aa6e]/40 bg-[#010a13]/80 text-[#f0e6d2] hover:text-[#c8aa6e] ${FOCUS}`}
        >
          <X size={16} aria-hidden="true" />
        </button>
        <div className="relative h-1/3 w-full overflow-hidden md:h-full md:w-[40%]">
          <motion.img
            src={newsImage(item)}
            alt=""
            initial={{ scale: 1.08 }}
            animate={{ scale: 1 }}
            transition={{ duration: 1.2 }}
            className="h-full w-full object-cover"
          />
          <div aria-hidden="true" className="absolute inset-0 bg-gradient-to-t from-[#010a13] via-[#010a13]/30 to-transparent" />
        </div>
        <div className="relative flex flex-1 flex-col">
          <div aria-hidden="true" className="pointer-events-none absolute inset-0 opacity-5 mix-blend-screen" style={{ backgroundImage: `url("${DUST_TEXTURE}")` }} />
          <div className="custom-scrollbar relative flex-1 overflow-y-auto p-10">
            <div className="flex flex-wrap items-center gap-2 font-ui text-[10px] uppercase">
              <span className="bg-[#c8aa6e] px-2 py-0.5 font-bold text-[#010a13]">{texts.tag}</span>
              <span className={`border px-2 py-0.5 ${severityClasses(item.severity)}`}>{item.severity.toUpperCase()}</span>
              <span className="border border-[#1e282d] px-2 py-0.5 text-[#a09b8c]">{date}</span>
            </div>
            <motion.h2
              id="news-dialog-title"
              data-testid="news-dialog-title"
              initial={{ opacity: 0, x: 20 }}
              animate={{ opacity: 1, x: 0 }}
              transition={{ duration: 0.5, delay: 0.1 }}
              className="mt-6 font-gaming text-3xl font-bold text-[#f0e6d2]"
            >
              {texts.title}
            </motion.h2>
            <p className="mt-3 font-ui text-xs uppercase tracking-[0.2em] text-[#a09b8c]">
              {content.news.sourceLabel} <span className="text-[#c8aa6e]">{item.authorLabel}</span>
            </p>
            <motion.div
              data-testid="news-body"
              initial={{ opacity: 0 }}
              animate={{ opacity: 1 }}
              transition={{ delay: 0.2 }}
              onClick={onBodyClick}
              className="news-body mt-8 text-lg leading-relaxed text-[#d8cfbd]"
              dangerouslySetInnerHTML={{ __html: body }}
            />
          </div>
          <div className="flex items-center justify-between gap-3 border-t border-[#1e282d] p-6">
            <div className="flex gap-2">
              <button type="button" data-testid="news-prev" aria-label="Previous news" onClick={onPrev} className={`flex h-10 w-10 items-center justify-center border border-[#c8aa6e]/40 text-[#c8aa6e] hover:bg-[#c8aa6e]/10 ${FOCUS}`}>
                <ChevronLeft size={16} aria-hidden="true" />
              </button>
              <button type="button" data-testid="news-next" aria-label="Next news" onClick={onNext} className={`flex h-10 w-10 items-center justify-center border border-[#c8aa6e]/40 text-[#c8aa6e] hover:bg-[#c8aa6e]/10 ${FOCUS}`}>
                <ChevronRight size={16} aria-hidden="true" />
              </button>
            </div>
            {cta ? (
              <button
                type="button"
                data-testid="news-cta"
                onClick={() => void openExternalLink(cta)}
                className={`flex items-center gap-2 bg-gradient-to-r from-[#e4c784] to-[#c8aa6e] px-6 py-3 font-gaming text-xs font-bold uppercase text-[#010a13] ${FOCUS}`}
              >
                {texts.ctaLabel}
                <ExternalLink size={14} aria-hidden="true" />
              </button>
            ) : (
              <button type="button" data-testid="news-cta" disabled className="flex items-center gap-2 border border-[#1e282d] bg-[#091428] px-6 py-3 font-gaming text-xs uppercase text-[#a09b8c]">
                {texts.ctaLabel}
                <ArrowRight size={14} aria-hidden="true" />
              </button>
            )}
          </div>
        </div>
      </motion.div>
    </motion.div>
  );
}
