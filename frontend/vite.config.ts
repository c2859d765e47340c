import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';

// The page is served from inside the launcher, so every address it uses is
// relative to the start page and every asset (fonts included) is a file of
// its own in dist/, never a host on the network.
export default defineConfig({
  base: './',
  plugins: [react(), tailwindcss()],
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
    // Page tests wait for the page under a loaded two-core machine.
    testTimeout: 30000,
    env: { TZ: 'Europe/Berlin' },
  },
});
