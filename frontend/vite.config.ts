import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import type { Plugin } from 'vite';
import release from '../version.json';

// The faces that the splash and the sign-in card draw first are fetched
// beside the entry, named in the document; every other face waits until
// text that needs it is laid out.
const FIRST_FACES = [
  /^cinzel-latin-400-normal-/,
  /^cinzel-latin-700-normal-/,
  /^inter-latin-400-normal-/,
  /^inter-latin-600-normal-/,
  /^cormorant-garamond-latin-400-italic-/,
];

function preloadFirstFaces(): Plugin {
  return {
    name: 'preload-first-faces',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_html, context) {
        return Object.keys(context.bundle ?? {})
          .filter((file) => file.endsWith('.woff2') && FIRST_FACES.some((face) => face.test(file.split('/').pop() ?? '')))
          .sort()
          .map((file) => ({
            tag: 'link',
            attrs: { rel: 'preload', as: 'font', type: 'font/woff2', crossorigin: '', href: `./${file}` },
            injectTo: 'head' as const,
          }));
      },
    },
  };
}

// The page is served from inside the launcher, so every address it uses is
// relative to the start page and every asset (fonts included) is a file of
// its own in dist/, never a host on the network.
export default defineConfig({
  base: './',
  // The launcher's version is written once, in version.json at the
  // checkout's root, which CMake's project version reads too.
  define: { __PELMO_VERSION__: JSON.stringify(release.version) },
  plugins: [react(), tailwindcss(), preloadFirstFaces()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    reportCompressedSize: false,
  },
  test: {
    // Logic runs under node; component tests opt into jsdom with a
    // `@vitest-environment jsdom` line. Dates are read in a fixed zone that
    // is not UTC, so a mix-up of local and UTC time shows.
    environment: 'node',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/testing/dictionaries.ts'],
    // Page tests wait for the page under a loaded two-core machine.
    testTimeout: 30000,
    env: { TZ: 'Europe/Berlin' },
  },
});
