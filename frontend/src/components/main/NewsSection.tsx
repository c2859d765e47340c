// The news under the hero: a lead card, six more (all of them once expanded)
// and the dialog of the chosen item.
import { motion } from 'framer-motion';
import { useEffect, useRef, useState } from 'react';
import { CARD_EXCERPT_LIMIT, DUST_TEXTURE, LEAD_EXCERPT_LIMIT, newsExcerpt, newsImage, newsLayout, newsTexts, shownNews } from '../../content/news';
import type { LauncherNewsOutput } from '../../content/records';
import { formatDate, normalizeLanguage, useI18n } from '../../i18n';
import { NewsModal } from './NewsModal';
import { severityClasses } from './newsSeverity';

export interface NewsSectionProps {
  newsItems: LauncherNewsOutput[] | null;
  useFallback: boolean;
  language: string;
  isReady: boolean;
}

const FOCUS = 'outline-none focus-visible:ring-2 focus-visible:ring-[#c8aa6e] focus-visible:ring-offset-2 focus-visible:ring-offset-[#010a13]';

// Each image address is fetched ahead at most once per page life.
const preloaded = new Set<string>();
function preload(src: string) {
  if (preloaded.has(src) || typeof Image === 'undefined') return;
  preloaded.add(src);
  new Image().src = src;
}

export function NewsSection({ newsItems, useFallback, language, isReady }: NewsSectionProps) {
  const { content } = useI18n();
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [expanded, setExpanded] = useState(false);
  const cardRefs = useRef(new Map<string, HTMLButtonElement>());
  const list = shownNews(newsItems, useFallback, isReady);

  useEffect(() => setExpanded(false), [newsItems, useFallback, isReady, language]);

  const close = () => {
    const id = selectedId;
    setSelectedId(null);
    if (id) requestAnimationFrame(() => cardRefs.current.get(id)?.focus());
  };
  const move = (by: number) => {
    if (!list || list.length === 0) return;
    const at = list.findIndex((n) => n.id === selectedId);
    const next = at < 0 ? 0 : (at + by + list.length) % list.length;
    setSelectedId(list[next].id);
  };
  const selected = list?.find((n) => n.id === selectedId) ?? null;
  const layout = list && list.length > 0 ? newsLayout(list, expanded) : null;

  return (
    <section id="news-section" data-testid="news-section" aria-labelledby="news-title" className="relative w-full px-6 pb-32 pt-12 md:px-12 lg:px-24">
      <div className="mb-8 flex items-center gap-4">
        <h2 id="news-title" className="font-gaming text-xl font-bold uppercase tracking-[0.2em] text-[#c8aa6e]">
          {content.news.sectionTitle}
        </h2>
        <span aria-hidden="true" className="h-px flex-1 bg-gradient-to-r from-[#c8aa6e]/60 to-transparent" />
      </div>
      {list === null ? (
        <p data-testid="news-loading" className="flex items-center gap-3 font-ui text-sm text-[#a09b8c]">
          <motion.span
            aria-hidden="true"
            className="h-2 w-2 rounded-full bg-[#c8aa6e]"
            animate={{ opacity: [0.3, 1, 0.3] }}
            transition={{ duration: 1.6, repeat: Infinity }}
          />
          Loading published launcher news...
        </p>
      ) : layout === null ? (
        <p data-testid="news-empty" className="flex items-center gap-3 font-ui text-sm text-[#a09b8c]">
          <span aria-hidden="true" className="h-2 w-2 rounded-full bg-[#c8aa6e]" />
          No launcher news is published yet. Builder admins can add items from the launcher content panel.
        </p>
      ) : (
        <>
          <div data-testid="news-grid" className="grid grid-cols-1 gap-6 xl:grid-cols-2">
            {layout.lead && (
              <NewsCard
                item={layout.lead}
                lead
                language={language}
                onSelect={setSelectedId}
                register={(el) => el && cardRefs.current.set(layout.lead!.id, el)}
              />
            )}
            {layout.cards.map((item) => (
              <NewsCard
                key={item.id}
                item={item}
                lead={false}
                language={language}
                onSelect={setSelectedId}
                register={(el) => el && cardRefs.current.set(item.id, el)}
              />
            ))}
          </div>
          {layout.hasMore && (
            <div className="mt-8 flex justify-center">
              <button
                type="button"
                data-testid="news-more"
                onClick={() => setExpanded(true)}
                className={`border border-[#c8aa6e]/50 px-6 py-2 font-gaming text-xs uppercase tracking-[0.3em] text-[#c8aa6e] hover:bg-[#c8aa6e]/10 ${FOCUS}`}
              >
                {content.news.moreNews}
              </button>
            </div>
          )}
        </>
      )}
      <NewsModal isOpen={selected !== null} item={selected} language={language} onClose={close} onNext={() => move(1)} onPrev={() => move(-1)} />
    </section>
  );
}

function NewsCard(props: {
  item: LauncherNewsOutput;
  lead: boolean;
  language: string;
  onSelect(id: string): void;
  register(el: HTMLButtonElement | null): void;
}) {
  const { item, lead, language } = props;
  const { content } = useI18n();
  const texts = newsTexts(item, language);
  const image = newsImage(item);
  const excerpt = newsExcerpt(item, language, lead ? LEAD_EXCERPT_LIMIT : CARD_EXCERPT_LIMIT);
  const date = formatDate(item.publishedAt, normalizeLanguage(language));
  return (
    <motion.button
      ref={props.register}
      type="button"
      data-testid={lead ? 'news-lead' : 'news-card'}
      data-news-id={item.id}
      onPointerEnter={() => preload(image)}
      onClick={() => props.onSelect(item.id)}
      whileHover={{ y: -3, scale: 1.006 }}
      whileTap={{ scale: 0.995 }}
      transition={{ type: 'spring', stiffness: 220, damping: 24, mass: 0.55, duration: 0.22 }}
      className={`group relative flex overflow-hidden border border-[#1e282d] bg-[#091428]/70 text-left hover:border-[#c8aa6e]/40 ${
        lead ? 'aspect-[21/9] flex-row xl:col-span-2' : 'aspect-[4/3] flex-col'
      } ${FOCUS}`}
    >
      <span className={`relative block overflow-hidden ${lead ? 'h-full w-[64%]' : 'h-[54%] w-full'}`}>
        <img
          src={image}
          alt=""
          draggable={false}
          className={`h-full w-full object-cover transition duration-500 ${
            lead ? 'brightness-[0.74] group-hover:scale-[1.028] group-hover:brightness-[0.88]' : 'brightness-[0.72] group-hover:scale-[1.035] group-hover:brightness-[0.86]'
          }`}
        />
      </span>
      <span className={`relative flex flex-col gap-3 p-6 ${lead ? 'w-[36%]' : 'h-[46%] w-full'}`}>
        <span aria-hidden="true" className="absolute inset-0 opacity-5 mix-blend-screen" style={{ backgroundImage: `url("${DUST_TEXTURE}")` }} />
        <span className="flex flex-wrap items-center gap-2 font-ui text-[10px] uppercase">
          <span className="border border-[#c8aa6e]/40 px-2 py-0.5 text-[#c8aa6e]">{texts.tag}</span>
          <span className="text-[#a09b8c]">{date}</span>
          <span className={`border px-2 py-0.5 ${severityClasses(item.severity)}`}>{item.severity.toUpperCase()}</span>
        </span>
        <span
          data-testid="news-card-title"
          className={`font-gaming font-bold text-[#f0e6d2] ${lead ? 'text-[clamp(2.05rem,2.6vw,3.2rem)] leading-tight' : 'line-clamp-2 text-[1.45rem] md:text-[1.7rem]'}`}
        >
          {texts.title}
        </span>
        <span data-testid="news-card-excerpt" className={`text-lg text-[#a09b8c] ${lead ? 'line-clamp-4' : 'line-clamp-2'}`}>
          {excerpt}
        </span>
        <span className="mt-auto flex items-center gap-2 font-ui text-[10px] uppercase text-[#a09b8c]">
          {item.authorLabel}
          <span aria-hidden="true" className="h-1 w-1 rounded-full bg-[#c8aa6e]" />
          <span className="text-[#c8aa6e]">{content.news.readMore}</span>
        </span>
      </span>
    </motion.button>
  );
}
