// Three layers of drifting golden light over the hero, each its own
// tsParticles container. Loaded as a chunk of its own once the page has
// painted; created once per mount, never rebuilt by the hero's re-renders.
import Particles, { initParticlesEngine } from '@tsparticles/react';
import type { ISourceOptions } from '@tsparticles/engine';
import { loadFull } from 'tsparticles';
import { memo } from 'react';

const svg = (body: string, size: number) =>
  `data:image/svg+xml,${encodeURIComponent(`<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${size} ${size}">${body}</svg>`)}`;

const SPARK = svg('<ellipse cx="32" cy="32" rx="7" ry="24" fill="#fff"/><ellipse cx="32" cy="32" rx="2.5" ry="30" fill="#fff"/>', 64);
const FLARE = svg('<ellipse cx="48" cy="48" rx="8" ry="34" fill="#fff"/><ellipse cx="48" cy="48" rx="3" ry="42" fill="#fff"/>', 96);
const WISP = svg(
  '<circle cx="64" cy="64" r="18" fill="#fff" opacity="0.9"/><ellipse cx="64" cy="64" rx="8" ry="48" fill="#fff"/><ellipse cx="64" cy="64" rx="48" ry="8" fill="#fff"/>',
  128,
);

type Range = [number, number];
const r = ([min, max]: Range) => ({ min, max });

interface Layer {
  id: string;
  z: number;
  glow: string;
  colors: string[];
  count: number;
  direction: 'top' | 'top-right';
  speed: Range;
  decay: Range;
  drift: Range;
  acceleration: Range;
  maxSpeed: Range;
  trail?: boolean;
  opacity: Range;
  opacitySpeed: number;
  size: Range;
  sizeSpeed: number;
  image: string;
  imageSize: number;
  rotate: Range;
  rotateDirection: 'clockwise' | 'random';
  rotateSpeed: number;
  shadow: [number, string];
}

export const PARTICLE_LAYERS: Layer[] = [
  {
    id: 'tsparticles-hero', z: 3, glow: 'drop-shadow(0 0 14px rgba(255,240,200,0.85))',
    colors: ['#fff3d6', '#ffd39a', '#ffb56a', '#ffe6be'], count: 30, direction: 'top',
    speed: [0.18, 0.38], decay: [0.006, 0.018], drift: [-0.28, 0.28], acceleration: [0.005, 0.011], maxSpeed: [0.12, 0.22],
    opacity: [0.18, 0.82], opacitySpeed: 1.25, size: [0.55, 1.9], sizeSpeed: 1.45, image: SPARK, imageSize: 64,
    rotate: [-12, 12], rotateDirection: 'clockwise', rotateSpeed: 0.35, shadow: [22, '#ffbf73'],
  },
  {
    id: 'tsparticles-hero-flares', z: 4, glow: 'drop-shadow(0 0 22px rgba(255,245,210,0.95))',
    colors: ['#fff8e8', '#ffd7a8', '#ffc17c'], count: 5, direction: 'top',
    speed: [0.12, 0.28], decay: [0.004, 0.012], drift: [-0.42, 0.42], acceleration: [0.004, 0.009], maxSpeed: [0.08, 0.18],
    opacity: [0.24, 0.88], opacitySpeed: 1.4, size: [1.2, 3.2], sizeSpeed: 1.4, image: FLARE, imageSize: 96,
    rotate: [-18, 18], rotateDirection: 'clockwise', rotateSpeed: 0.4, shadow: [34, '#ffd39a'],
  },
  {
    id: 'tsparticles-hero-wisps', z: 5, glow: 'drop-shadow(0 0 28px rgba(226,214,255,0.9))',
    colors: ['#fff4dd', '#ffd9b0', '#ffca90'], count: 4, direction: 'top-right',
    speed: [0.05, 0.12], decay: [0.004, 0.014], drift: [-0.18, 0.22], acceleration: [0.003, 0.007], maxSpeed: [0.05, 0.11],
    trail: true, opacity: [0.06, 0.34], opacitySpeed: 0.8, size: [1.8, 3.6], sizeSpeed: 0.85, image: WISP, imageSize: 128,
    rotate: [0, 360], rotateDirection: 'random', rotateSpeed: 0.18, shadow: [42, '#ffd9a4'],
  },
];

export function layerOptions(l: Layer): ISourceOptions {
  return {
    background: { color: { value: 'transparent' } },
    fpsLimit: 60,
    detectRetina: true,
    fullScreen: { enable: false },
    particles: {
      color: { value: l.colors },
      number: { value: l.count, density: { enable: true } },
      move: {
        enable: true,
        direction: l.direction,
        speed: r(l.speed),
        decay: r(l.decay),
        drift: r(l.drift),
        gravity: { enable: true, inverse: true, acceleration: r(l.acceleration), maxSpeed: r(l.maxSpeed) },
        random: true,
        straight: false,
        vibrate: false,
        outModes: { default: 'out' },
        ...(l.trail ? { trail: { enable: true, fill: { color: { value: 'transparent' } }, length: 8 } } : {}),
      },
      opacity: { value: r(l.opacity), animation: { enable: true, speed: l.opacitySpeed, sync: false } },
      size: { value: r(l.size), animation: { enable: true, speed: l.sizeSpeed, sync: false } },
      shape: { type: 'image', options: { image: { src: l.image, width: l.imageSize, height: l.imageSize, replaceColor: true } } },
      rotate: { value: r(l.rotate), direction: l.rotateDirection, animation: { enable: true, speed: l.rotateSpeed } },
      shadow: { enable: true, blur: l.shadow[0], color: { value: l.shadow[1] } },
    },
  } as ISourceOptions;
}

// Registers the full bundle with the engine once per page; later calls get
// the same preparation.
let prepared: Promise<void> | null = null;
export function prepareParticleEngine(): Promise<void> {
  prepared ??= initParticlesEngine(async (engine) => {
    await loadFull(engine);
  }).catch((error) => {
    prepared = null;
    throw error;
  });
  return prepared;
}

const OPTIONS = PARTICLE_LAYERS.map(layerOptions);

function HeroParticlesLayers() {
  return (
    <div aria-hidden="true" data-testid="hero-particles" className="pointer-events-none absolute inset-0">
      {/* The library's element takes no style: each layer's glow, stacking
          and blending sit on an element of ours around it. */}
      {PARTICLE_LAYERS.map((l, i) => (
        <div
          key={l.id}
          data-testid="particle-layer"
          className="pointer-events-none absolute inset-0 mix-blend-screen"
          style={{ zIndex: l.z, filter: l.glow }}
        >
          <Particles id={l.id} options={OPTIONS[i]} className="absolute inset-0" />
        </div>
      ))}
    </div>
  );
}

export const HeroParticles = memo(HeroParticlesLayers);
export default HeroParticles;
