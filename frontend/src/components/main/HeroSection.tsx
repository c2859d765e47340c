// The hero: the current slide's picture, title and description, the status
// line, the main button and the update panel (their behaviour belongs to the
// launch and update flows, which fill the slots handed in), and the strip of
// slide cards. While a game runs it turns into a light mode without motion.
import { AnimatePresence, motion, useReducedMotion } from 'framer-motion';
import { ChevronLeft, ChevronRight } from 'lucide-react';
import { useEffect, useMemo, useState, type ComponentType, type ReactNode } from 'react';
import type { PageRuntimeState } from '../../controller/useLauncherController';
import { DUST_TEXTURE } from '../../content/news';
import type { LauncherSlideOutput } from '../../content/records';
import { cardPose, shownSlides, slideImage, slideTexts } from '../../content/slides';
import { useI18n } from '../../i18n';
import { GameButton } from '../GameButton';
import { useCarousel } from './useCarousel';

export interface HeroSectionProps {
  slides: LauncherSlideOutput[];
  runtime: Pick<PageRuntimeState, 'gameRunning'>;
  busyAction: string | null;
  onPrimaryAction(): void;
  // Filled by the launch flow and the update flows.
  statusLine?: ReactNode;
  primaryLabel?: string;
  // The update flows lock the button while they hold it.
  primaryDisabled?: boolean;
  primaryLoading?: boolean;
  updatePanel?: ReactNode;
}

const FOCUS = 'outline-none focus-visible:ring-2 focus-visible:ring-[#c8aa6e] focus-visible:ring-offset-2 focus-visible:ring-offset-[#010a13]';

// The particle layers come as a chunk of their own, prepared whenever no game
// runs; a preparation overtaken by a game start is dropped.
function useParticleLayers(enabled: boolean): ComponentType | null {
  const [layers, setLayers] = useState<ComponentType | null>(null);
  useEffect(() => {
    if (!enabled) {
      setLayers(null);
      return;
    }
    let live = true;
    import('./HeroParticles')
      .then(async (mod) => {
        await mod.prepareParticleEngine();
        if (live) setLayers(() => mod.HeroParticles);
      })
      .catch((error) => console.warn('[launcher] Failed to prepare the hero particles:', error));
    return () => {
      live = false;
    };
  }, [enabled]);
  return enabled ? layers : null;
}

export function HeroSection({ slides, runtime, busyAction, onPrimaryAction, statusLine, primaryLabel, primaryDisabled, primaryLoading, updatePanel }: HeroSectionProps) {
  const { content, language } = useI18n();
  const reduceMotion = useReducedMotion() ?? false;
  const gameRunning = runtime.gameRunning;
  const list = shownSlides(slides);
  const { index, step, select } = useCarousel(list.length, !gameRunning && !reduceMotion);
  const [hovered, setHovered] = useState<number | null>(null);
  const Particles = useParticleLayers(!gameRunning && !reduceMotion);
  const slide = list[index];
  const texts = slideTexts(slide, language);
  const image = slideImage(slide);

  return (
    <section data-testid="hero" data-slide-index={index} data-slide-id={slide.id} className="relative flex min-h-screen w-full flex-col justify-end overflow-hidden">
      <div aria-hidden="true" className="absolute inset-0">
        {gameRunning ? (
          <img
            src={image}
            alt=""
            className="absolute inset-0 h-full w-full object-cover [object-position:50%_30%]"
            style={{ transform: 'scale(1.02)', filter: 'brightness(0.72) contrast(1.1) saturate(0.94)' }}
          />
        ) : (
          // Only the very first picture shows without a cross-fade.
          <AnimatePresence initial={false}>
            <motion.img
              key={`${slide.id}:${image}`}
              src={image}
              alt=""
              data-testid="hero-image"
              initial={{ opacity: 0, scale: 1.02 }}
              animate={{ opacity: 1, scale: 1 }}
              exit={{ opacity: 0 }}
              transition={{ duration: 0.3, ease: 'easeOut' }}
              className="absolute inset-0 h-full w-full object-cover [object-position:50%_30%]"
              style={{ filter: 'brightness(0.76) contrast(1.1) saturate(0.98)', scale: 1.04 }}
            />
          </AnimatePresence>
        )}
        <div className="absolute inset-0 [background:linear-gradient(180deg,rgba(1,10,19,0.16),rgba(1,10,19,0.06)_42%,rgba(1,10,19,0.16))]" />
        <div className="absolute inset-x-0 bottom-0 h-[56%] [background:linear-gradient(180deg,transparent,rgba(1,10,19,0.14)_34%,rgba(1,10,19,0.44)_62%,rgba(1,10,19,0.78)_84%,#010a13)]" />
        <div className="absolute inset-0 [background:radial-gradient(ellipse_at_bottom_left,rgba(1,10,19,0.94),rgba(1,10,19,0.78)_22%,rgba(1,10,19,0.32)_48%,transparent_74%)]" />
        <div className="absolute inset-0 opacity-20 mix-blend-screen" style={{ backgroundImage: `url("${DUST_TEXTURE}")` }} />
        {Particles && <Particles />}
      </div>

      <div className="relative z-10 mx-auto flex w-full max-w-[1720px] flex-col gap-10 px-10 pb-16 pt-28 lg:flex-row lg:items-end lg:justify-between">
        <div className="flex max-w-[46rem] flex-col gap-5 2xl:max-w-[52rem]">
          <AnimatePresence mode="popLayout" initial={false}>
            <motion.div
              key={`title:${slide.id}`}
              initial={{ opacity: 0, y: 10 }}
              animate={{ opacity: 1, y: 0 }}
              exit={{ opacity: 0, y: -10 }}
              transition={{ duration: 0.2 }}
              className="flex flex-col gap-4"
            >
              <div className="flex items-center gap-3">
                <span className="bg-[#010a13]/70 px-2 py-1 font-gaming text-[10px] uppercase tracking-[0.3em] text-[#c8aa6e]">
                  {content.hero.badge}
                </span>
                <span aria-hidden="true" className="h-px w-16 bg-gradient-to-r from-[#c8aa6e] to-transparent" />
              </div>
              <h1
                data-testid="hero-title"
                className="max-w-[14ch] font-gaming text-3xl font-black uppercase leading-[1.04] text-white [text-shadow:0_4px_24px_rgba(1,10,19,0.9)] md:text-4xl lg:text-5xl xl:text-6xl"
              >
                {texts.title}
              </h1>
            </motion.div>
          </AnimatePresence>
          <AnimatePresence mode="popLayout" initial={false}>
            <motion.p
              key={`description:${slide.id}`}
              data-testid="hero-description"
              initial={{ opacity: 0 }}
              animate={{ opacity: 0.7 }}
              exit={{ opacity: 0 }}
              transition={{ duration: 0.2 }}
              className="max-w-[34rem] text-xl font-light italic text-[#a09b8c]"
            >
              {texts.description}
            </motion.p>
          </AnimatePresence>
          <div data-slot="status-line">{statusLine}</div>
          <motion.div initial={{ opacity: 0 }} animate={{ opacity: 1 }} transition={{ delay: 0.2 }} className="w-[18rem]">
            <GameButton
              data-testid="play-button"
              reducedEffects={gameRunning}
              disabled={(primaryDisabled ?? busyAction !== null) || gameRunning}
              isLoading={primaryLoading ?? busyAction === 'play'}
              aria-busy={primaryLoading ?? busyAction === 'play'}
              onClick={onPrimaryAction}
            >
              {primaryLabel ?? content.hero.playNow}
            </GameButton>
          </motion.div>
          <div data-slot="update-panel">{updatePanel}</div>
        </div>

        <div className="w-full lg:w-[34rem] 2xl:w-[38rem]">
          {gameRunning ? (
            <div data-testid="hero-low-power" className="border border-[#c8aa6e]/30 bg-[#010a13]/80 p-6">
              <p className="font-gaming text-sm uppercase tracking-[0.2em] text-[#c8aa6e]">{content.heroUpdater.lowPower.title}</p>
              <p className="mt-2 font-ui text-sm text-[#a09b8c]">{content.heroUpdater.lowPower.message}</p>
            </div>
          ) : (
            <SlideSelector
              slides={list}
              index={index}
              hovered={hovered}
              language={language}
              label={content.hero.sanctuaries}
              onStep={step}
              onSelect={select}
              onHover={setHovered}
            />
          )}
        </div>
      </div>
    </section>
  );
}

interface SlideSelectorProps {
  slides: readonly LauncherSlideOutput[];
  index: number;
  hovered: number | null;
  language: string;
  label: string;
  onStep(by: number): void;
  onSelect(k: number): void;
  onHover(k: number | null): void;
}

function SlideSelector({ slides, index, hovered, language, label, onStep, onSelect, onHover }: SlideSelectorProps) {
  return (
    <div className="flex flex-col gap-4">
      <div className="flex items-center justify-between">
        <p className="font-gaming text-[10px] uppercase tracking-[0.4em] text-[#c8aa6e]/70">{label}</p>
        <div className="flex gap-2">
          <ArrowButton testId="slide-prev" label="Previous slide" onClick={() => onStep(-1)}>
            <ChevronLeft size={16} aria-hidden="true" />
          </ArrowButton>
          <ArrowButton testId="slide-next" label="Next slide" onClick={() => onStep(1)}>
            <ChevronRight size={16} aria-hidden="true" />
          </ArrowButton>
        </div>
      </div>
      <div className="flex justify-center [perspective:1200px]" role="group" aria-label={label}>
        {slides.map((s, k) => (
          <SlideCard
            key={s.id}
            slide={s}
            k={k}
            index={index}
            hovered={hovered}
            language={language}
            onSelect={() => {
              if (k !== index) onSelect(k);
            }}
            onHover={onHover}
          />
        ))}
      </div>
    </div>
  );
}

function ArrowButton(props: { testId: string; label: string; onClick(): void; children: ReactNode }) {
  return (
    <button
      type="button"
      data-testid={props.testId}
      aria-label={props.label}
      onClick={props.onClick}
      className={`flex h-8 w-8 items-center justify-center border border-[#c8aa6e]/40 bg-[#010a13]/70 text-[#c8aa6e] hover:bg-[#c8aa6e]/10 ${FOCUS}`}
    >
      {props.children}
    </button>
  );
}

const OCTAGON = 'polygon(16px 0, calc(100% - 16px) 0, 100% 16px, 100% calc(100% - 16px), calc(100% - 16px) 100%, 16px 100%, 0 calc(100% - 16px), 0 16px)';

function SlideCard(props: {
  slide: LauncherSlideOutput;
  k: number;
  index: number;
  hovered: number | null;
  language: string;
  onSelect(): void;
  onHover(k: number | null): void;
}) {
  const { slide, k, index, hovered } = props;
  const pose = cardPose(k, index, hovered);
  const active = pose.pose === 'active';
  const still = useReducedMotion() ?? false;
  const title = slideTexts(slide, props.language).title;
  const burst = useMemo(
    () =>
      Array.from({ length: 15 }, () => ({
        x: (Math.random() * 2 - 1) * 150,
        y: (Math.random() * 2 - 1) * 100,
        s: 1 + Math.random() * 2,
        d: 0.2 + Math.random() * 0.4,
      })),
    // A new burst each time the card becomes active.
    [active], // eslint-disable-line react-hooks/exhaustive-deps
  );
  const frame =
    pose.pose === 'active'
      ? 'linear-gradient(180deg,#fff2d8,rgba(212,175,114,1) 30%,#875f2d 70%,#4a3116)'
      : pose.pose === 'hover'
        ? 'linear-gradient(180deg,#d4af72,#875f2d,#4a3116)'
        : 'linear-gradient(180deg,#875f2d,#4a3116,#2a2015)';
  const imageFilter =
    pose.pose === 'active' ? 'grayscale(0) brightness(1)' : pose.pose === 'hover' ? 'grayscale(0.5) brightness(0.7)' : 'grayscale(1) brightness(0.4)';
  return (
    <motion.button
      type="button"
      data-testid="slide-card"
      data-index={k}
      data-active={active}
      aria-label={title}
      aria-current={active ? 'true' : undefined}
      onClick={props.onSelect}
      onPointerEnter={() => props.onHover(k)}
      onPointerLeave={() => props.onHover(null)}
      animate={{ width: pose.width, y: pose.y, z: pose.z, rotateY: pose.rotateY, scale: pose.scale, opacity: pose.opacity }}
      transition={{ type: 'spring', stiffness: 400, damping: 30, mass: 0.8 }}
      className={`relative h-28 shrink-0 ${k > 0 ? '-ml-10' : ''} ${FOCUS}`}
      style={{ zIndex: pose.zIndex, clipPath: OCTAGON, background: frame }}
    >
      <span className="absolute inset-[2px] overflow-hidden" style={{ clipPath: OCTAGON }}>
        <motion.img
          src={slideImage(slide)}
          alt=""
          draggable={false}
          animate={{ scale: active ? 1.1 : pose.pose === 'hover' ? 1.05 : 1, opacity: active ? 1 : pose.pose === 'hover' ? 0.9 : 0.6 }}
          transition={{ duration: 0.5 }}
          className="absolute inset-0 h-full w-full object-cover"
          style={{ filter: imageFilter }}
        />
        {active && !still && <CardEntrance src={slideImage(slide)} />}
        <span
          aria-hidden="true"
          className="absolute inset-0 bg-gradient-to-t from-[#010a13]/90 to-transparent"
          style={{ opacity: active ? 1 : pose.pose === 'hover' ? 0.8 : 0.5 }}
        />
        {!still && (active || pose.pose === 'hover') && <CardShine key={pose.pose} endless={active} />}
        {active && (
          <>
            <motion.span
              aria-hidden="true"
              className="absolute inset-x-0 top-1/2 -translate-y-1/2 bg-white mix-blend-screen"
              initial={{ opacity: 1, height: '10%' }}
              animate={{ opacity: 0, height: '0%' }}
              transition={{ duration: 0.4 }}
            />
            <motion.span
              aria-hidden="true"
              className="absolute inset-0 [background:radial-gradient(circle,rgba(200,170,110,0.5),transparent_70%)]"
              animate={{ scale: [1, 1.1, 1], opacity: [0.5, 0.8, 0.5] }}
              transition={{ duration: 4, repeat: Infinity }}
            />
            {burst.map((b, i) => (
              <motion.span
                key={i}
                aria-hidden="true"
                className="absolute left-1/2 top-1/2 h-1 w-1 rounded-full bg-[#c8aa6e]"
                initial={{ x: 0, y: 0, scale: 1, opacity: 1 }}
                animate={{ x: b.x, y: b.y, scale: b.s, opacity: 0 }}
                transition={{ duration: b.d }}
              />
            ))}
            <motion.span
              initial={{ opacity: 0, y: 8 }}
              animate={{ opacity: 1, y: 0 }}
              transition={{ type: 'spring', stiffness: 400, damping: 20, delay: 0.15 }}
              className="absolute inset-x-0 bottom-3 flex flex-col items-center gap-1"
            >
              <span className="font-gaming text-[11px] uppercase text-[#c8aa6e]">{title}</span>
              <motion.span
                aria-hidden="true"
                className="h-px bg-[#c8aa6e]"
                initial={{ width: 0 }}
                animate={{ width: 48 }}
                transition={{ delay: 0.3, duration: 0.4 }}
              />
            </motion.span>
          </>
        )}
      </span>
    </motion.button>
  );
}

// The active card's picture redrawn as three horizontal thirds that slide in
// from alternate sides with a shifted hue and doubled brightness, settling on
// the picture beneath.
const THIRDS = [
  { clip: 'inset(0 0 66.667% 0)', from: -40, hue: 90, delay: 0 },
  { clip: 'inset(33.333% 0 33.333% 0)', from: 40, hue: -90, delay: 0.05 },
  { clip: 'inset(66.667% 0 0 0)', from: -40, hue: 90, delay: 0.1 },
];

function CardEntrance({ src }: { src: string }) {
  return (
    <>
      {THIRDS.map((third) => (
        <motion.img
          key={third.clip}
          src={src}
          alt=""
          aria-hidden="true"
          draggable={false}
          data-testid="card-slice"
          className="absolute inset-0 h-full w-full scale-110 object-cover"
          style={{ clipPath: third.clip }}
          initial={{ x: third.from, filter: `hue-rotate(${third.hue}deg) brightness(2)` }}
          animate={{ x: 0, filter: 'hue-rotate(0deg) brightness(1)' }}
          transition={{ type: 'spring', stiffness: 400, damping: 25, delay: third.delay }}
        />
      ))}
    </>
  );
}

// A white band skewed by 45° sweeping across the card: once on hover, and
// on the active card every 2.5 s after a 1.5 s pause, for as long as it is.
function CardShine({ endless }: { endless: boolean }) {
  return (
    <motion.span
      aria-hidden="true"
      data-testid="card-shine"
      className="pointer-events-none absolute inset-y-0 left-0 w-1/2 bg-gradient-to-r from-transparent via-white/40 to-transparent"
      initial={{ x: '-150%', skewX: -45 }}
      animate={{ x: '250%', skewX: -45 }}
      transition={endless ? { duration: 2.5, ease: 'easeInOut', repeat: Infinity, repeatDelay: 1.5 } : { duration: 0.7, ease: 'easeInOut' }}
    />
  );
}
