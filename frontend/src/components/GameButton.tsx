import { motion } from 'framer-motion';
import { useEffect, useId, useState, type ButtonHTMLAttributes, type ReactNode } from 'react';

interface Spark {
  left: number;
  top: number;
  size: number;
  duration: number;
  delay: number;
}

export const SPARK_COUNT = 20;

export function makeSparks(random: () => number = Math.random): Spark[] {
  return Array.from({ length: SPARK_COUNT }, () => ({
    left: random() * 100,
    top: random() * 100,
    size: 1 + 2.5 * random(),
    duration: 1 + 1.5 * random(),
    delay: 2 * random(),
  }));
}

const OUTER = 'M23,30 L43,0 L357,0 L377,30 L357,60 L43,60 Z';
const INNER = 'M25,30 L45,2 L355,2 L375,30 L355,58 L45,58 Z';
const CLIP = 'polygon(6% 50%, 11% 0%, 89% 0%, 94% 50%, 89% 100%, 11% 100%)';

const GOLD = {
  normal: ['#5c3e18', '#9b733e', '#c8a064', '#9b733e', '#5c3e18'],
  hover: ['#704e22', '#b58d56', '#e2c088', '#b58d56', '#704e22'],
  locked: ['#3d3126', '#64513a', '#80684a', '#64513a', '#3d3126'],
};
const BORDER = { normal: ['#fff2d8', '#d4af72', '#875f2d', '#4a3116'], locked: ['#c9b99a', '#9a7a52', '#654a2a', '#342112'] };

export interface GameButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  children: ReactNode;
  isLoading?: boolean;
  reducedEffects?: boolean;
}

// The ornate gold action button of the submit forms and of the Play button.
export function GameButton({ children, disabled = false, isLoading = false, reducedEffects = false, ...rest }: GameButtonProps) {
  const id = useId().replace(/:/g, '');
  const locked = disabled && !isLoading;
  const [hover, setHover] = useState(false);
  const [sparks, setSparks] = useState<Spark[]>([]);
  useEffect(() => {
    setSparks(locked || reducedEffects ? [] : makeSparks());
  }, [locked, reducedEffects]);

  const effects = !reducedEffects;
  const hovering = hover && !disabled && !isLoading && effects;
  const loading = isLoading && effects;
  const fill = locked ? `button-bg-grad-locked-${id}` : hovering ? `button-bg-grad-hover-${id}` : `button-bg-grad-${id}`;
  const border = locked ? `button-border-grad-locked-${id}` : `button-border-grad-${id}`;
  const dark = locked ? `button-dark-bg-locked-${id}` : `button-dark-bg-${id}`;
  const white = (normal: number, lockedValue: number) => `rgba(255,255,255,${locked ? lockedValue : normal})`;

  const goldStops = (name: string, colours: string[]) => (
    <linearGradient id={name} x1="0" y1="0" x2="1" y2="0">
      {colours.map((c, i) => (
        <stop key={i} offset={`${[0, 20, 50, 80, 100][i]}%`} stopColor={c} />
      ))}
    </linearGradient>
  );
  const borderStops = (name: string, colours: string[]) => (
    <linearGradient id={name} x1="0" y1="0" x2="0" y2="1">
      {colours.map((c, i) => (
        <stop key={i} offset={`${[0, 30, 70, 100][i]}%`} stopColor={c} />
      ))}
    </linearGradient>
  );
  const diamonds = (cx: number) =>
    [20, 10, 30].map((w, i) => (
      <path
        key={`${cx}-${w}`}
        d={`M${cx - w},30 L${cx},${30 - w / 2} L${cx + w},30 L${cx},${30 + w / 2} Z`}
        fill="none"
        stroke={white([0.2, 0.15, 0.05][i], [0.14, 0.1, 0.04][i])}
        strokeWidth={0.8}
      />
    ));

  return (
    <button
      {...rest}
      disabled={disabled || isLoading}
      aria-disabled={disabled || isLoading}
      aria-busy={isLoading}
      onMouseEnter={(e) => {
        setHover(true);
        rest.onMouseEnter?.(e);
      }}
      onMouseLeave={(e) => {
        setHover(false);
        rest.onMouseLeave?.(e);
      }}
      className={`group relative block h-[50px] w-full select-none outline-none focus-visible:ring-2 focus-visible:ring-[#c8aa6e] focus-visible:ring-offset-2 focus-visible:ring-offset-[#010a13] ${
        isLoading ? 'cursor-wait' : locked ? 'cursor-not-allowed' : 'cursor-pointer'
      }`}
    >
      <motion.span
        aria-hidden="true"
        className="pointer-events-none absolute inset-0 rounded-full bg-[#c8aa6e]/50 blur-xl"
        animate={
          locked
            ? { opacity: 0.18, scale: 1 }
            : loading
              ? { opacity: [0.4, 0.8, 0.4], scale: [1, 1.1, 1] }
              : hovering
                ? { opacity: [0, 1, 0.6], scale: [1, 1.2, 1.05] }
                : { opacity: 0, scale: 1 }
        }
        transition={loading ? { duration: 1.4, repeat: Infinity } : { duration: 0.8 }}
      />
      <motion.svg
        aria-hidden="true"
        viewBox="0 0 400 60"
        preserveAspectRatio="none"
        className="absolute inset-0 h-full w-full overflow-visible"
        whileHover={locked ? undefined : { scale: 1.02 }}
        whileTap={locked ? undefined : { scale: 0.98 }}
        transition={{ duration: 0.3 }}
      >
        <defs>
          <linearGradient id={`button-dark-bg-${id}`} x1="0" y1="0" x2="0" y2="1">
            <stop offset="0%" stopColor="#2a2015" />
            <stop offset="100%" stopColor="#0a0704" />
          </linearGradient>
          <linearGradient id={`button-dark-bg-locked-${id}`} x1="0" y1="0" x2="0" y2="1">
            <stop offset="0%" stopColor="#1d1914" />
            <stop offset="100%" stopColor="#090806" />
          </linearGradient>
          {goldStops(`button-bg-grad-${id}`, GOLD.normal)}
          {goldStops(`button-bg-grad-hover-${id}`, GOLD.hover)}
          {goldStops(`button-bg-grad-locked-${id}`, GOLD.locked)}
          {borderStops(`button-border-grad-${id}`, BORDER.normal)}
          {borderStops(`button-border-grad-locked-${id}`, BORDER.locked)}
          <linearGradient id={`pulse-grad-${id}`} x1="0" y1="0" x2="1" y2="0">
            <stop offset="0%" stopColor="#fff" stopOpacity="0" />
            <stop offset="50%" stopColor="#fff" stopOpacity="0.6" />
            <stop offset="100%" stopColor="#fff" stopOpacity="0" />
          </linearGradient>
          <clipPath id={`button-clip-${id}`}>
            <path d={INNER} />
          </clipPath>
        </defs>
        <path d={OUTER} fill={`url(#${dark})`} />
        <path d={INNER} fill={`url(#${fill})`} stroke={`url(#${border})`} strokeWidth={1.5} style={{ transition: 'fill 0.2s ease-out' }} />
        <path d="M28,30 L46,4 L354,4 L372,30 L354,56 L46,56 Z" fill="none" stroke={white(0.3, 0.18)} strokeWidth={0.5} />
        {diamonds(66)}
        {diamonds(334)}
        <path d="M15,30 L35,0 L45,0 L25,30 L45,60 L35,60 Z" fill={`url(#${border})`} />
        <path d="M5,30 L25,0 L30,0 L10,30 L30,60 L25,60 Z" fill={`url(#${border})`} />
        <path d="M385,30 L365,0 L355,0 L375,30 L355,60 L365,60 Z" fill={`url(#${border})`} />
        <path d="M395,30 L375,0 L370,0 L390,30 L370,60 L375,60 Z" fill={`url(#${border})`} />
        {(hovering || loading) && (
          <g clipPath={`url(#button-clip-${id})`}>
            <motion.rect
              y={0}
              width={150}
              height={60}
              fill={`url(#pulse-grad-${id})`}
              transform="skewX(-20)"
              initial={{ x: -200, opacity: 0 }}
              animate={loading ? { x: [-200, 450, -200], opacity: [0, 1, 1, 0] } : { x: [-200, 450], opacity: [0, 1, 1, 0] }}
              transition={loading ? { duration: 1.4, repeat: Infinity } : { duration: 0.7, ease: 'easeInOut' }}
            />
          </g>
        )}
        {(hovering || loading) &&
          [
            { stroke: '#fff2d8', width: 3, opacity: [0, 1, 0], scale: [1, 1.05, 1.15], duration: 0.6, delay: 0 },
            { stroke: '#d4af72', width: 1.5, opacity: [0, 0.8, 0], scale: [1, 1.02, 1.1], duration: 0.8, delay: loading ? 0.2 : 0.1 },
          ].map((o) => (
            <motion.path
              key={o.stroke}
              d={INNER}
              fill="none"
              stroke={o.stroke}
              strokeWidth={o.width}
              style={{ transformOrigin: '200px 30px' }}
              animate={{ opacity: o.opacity, scale: o.scale }}
              transition={{ duration: loading ? 1.4 : o.duration, delay: o.delay, repeat: loading ? Infinity : 0 }}
            />
          ))}
      </motion.svg>
      {!locked && effects && sparks.length > 0 && (
        <span aria-hidden="true" className="pointer-events-none absolute inset-0 overflow-hidden" style={{ clipPath: CLIP }}>
          {sparks.map((s, i) => (
            <span
              key={i}
              className="game-btn-particle absolute rounded-full"
              style={{
                left: `${s.left}%`,
                top: `${s.top}%`,
                width: s.size,
                height: s.size,
                background: '#ffe8b3',
                boxShadow: '0 0 8px #ffe8b3',
                animationDuration: `${s.duration}s`,
                animationDelay: `${s.delay}s`,
              }}
            />
          ))}
        </span>
      )}
      <span
        className={`relative z-10 flex h-full items-center justify-center font-serif text-[13px] font-bold uppercase tracking-[0.2em] ${
          locked ? 'text-[#d7ccb7]' : hovering ? 'text-white [text-shadow:0_0_10px_rgba(255,255,255,0.8)]' : 'text-[#fdf2d9] [text-shadow:0_1px_2px_rgba(0,0,0,0.9)]'
        }`}
      >
        {children}
      </span>
    </button>
  );
}
