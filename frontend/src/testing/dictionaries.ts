// Tests read every language at once: the dictionaries that the page fetches
// when chosen are all at hand before any test runs.
import { preloadDictionaries } from '../i18n/dictionaries';

await preloadDictionaries();
