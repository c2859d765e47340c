// The launcher's version, put in by the page build (vite.config.ts).
declare const __PELMO_VERSION__: string;
