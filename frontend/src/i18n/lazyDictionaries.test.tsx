// @vitest-environment jsdom
// The page starts with English alone: another language's texts arrive as
// their own chunk, and the page shows one language at a time meanwhile.
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type I18n = typeof import('./index');
let i18n: I18n;

beforeEach(async () => {
  vi.resetModules();
  i18n = await import('./index');
});
afterEach(cleanup);

function Label() {
  const { content, language } = i18n.useI18n();
  return (
    <p data-testid="label" data-language={language}>
      {content.app.loadingLabel}
    </p>
  );
}

const english = () => i18n.dictionaryFor('en').app.loadingLabel;

describe('dictionaries fetched on demand', () => {
  it('starts with English only; a chosen language shows once its texts arrived, lang attribute with it', async () => {
    expect(i18n.isDictionaryLoaded('en')).toBe(true);
    expect(i18n.isDictionaryLoaded('fr')).toBe(false);
    expect(i18n.dictionaryFor('fr').app.loadingLabel).toBe(english());
    const view = render(
      <i18n.I18nProvider language="fr">
        <Label />
      </i18n.I18nProvider>,
    );
    // Not a mix: English throughout until the French texts are here.
    expect(screen.getByTestId('label').dataset.language).toBe('en');
    expect(screen.getByTestId('label').textContent).toBe(english());
    const french = (await import('./dictionaries/fr')).fr.app.loadingLabel;
    expect(french).not.toBe(english());
    await act(async () => {
      await i18n.loadDictionary('fr');
    });
    expect(screen.getByTestId('label').textContent).toBe(french);
    expect(document.documentElement.lang).toBe('fr');
    // A language already at hand shows at once, in the same render.
    await act(async () => {
      await i18n.loadDictionary('de');
    });
    view.rerender(
      <i18n.I18nProvider language="de">
        <Label />
      </i18n.I18nProvider>,
    );
    expect(screen.getByTestId('label').dataset.language).toBe('de');
  });

  it('fetches each language once however often it is asked for, and preloads them all', async () => {
    const first = i18n.loadDictionary('ru');
    expect(i18n.loadDictionary('ru')).toBe(first);
    await i18n.preloadDictionaries();
    expect(i18n.supportedLanguages.filter((l) => !i18n.isDictionaryLoaded(l))).toEqual([]);
    expect(i18n.dictionaryFor('ru')).toBe(await first);
  });
});
