// @vitest-environment jsdom
import '../testing/page';
import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { INITIAL_SECURITY_API_STATE } from '../controller/securityApi';
import { GameButton, makeSparks } from './GameButton';
import { LANGUAGE_OPTIONS, languageOption } from './languageOptions';
import { lastContactText, ServiceUnavailableOverlay } from './ServiceGuards';

afterEach(cleanup);

describe('GameButton', () => {
  it.each([
    ['at rest', {}, 20, false],
    ['locked', { disabled: true }, 0, true],
    ['in reduced effects', { reducedEffects: true }, 0, false],
    ['loading', { isLoading: true }, 20, true],
  ])('%s', (_label, props, sparks, disabled) => {
    render(<GameButton {...props}>Go</GameButton>);
    const button = screen.getByRole('button', { name: 'Go' });
    expect((button as HTMLButtonElement).disabled).toBe(disabled);
    expect(button.getAttribute('aria-disabled')).toBe(String(disabled));
    expect(button.querySelectorAll('.game-btn-particle')).toHaveLength(sparks);
  });

  it('draws sparks within their ranges', () => {
    const edge = makeSparks(() => 0.999999);
    expect(edge[0].size).toBeLessThan(3.5);
    expect(edge[0].duration).toBeLessThan(2.5);
    expect(makeSparks(() => 0)[0]).toEqual({ left: 0, top: 0, size: 1, duration: 1, delay: 0 });
  });

  it('gives every instance its own gradient names', () => {
    render(
      <>
        <GameButton>A</GameButton>
        <GameButton>B</GameButton>
      </>,
    );
    const ids = [...document.querySelectorAll('linearGradient')].map((g) => g.id);
    expect(new Set(ids).size).toBe(ids.length);
    expect(ids.every((id) => !id.includes(':'))).toBe(true);
  });
});

describe('the service overlay', () => {
  it('names the last contact, in French for French players only', () => {
    expect(lastContactText(null, 'en')).toBe('No stable response has been received yet.');
    expect(lastContactText('-', 'fr')).toBe('Aucune réponse stable reçue pour le moment.');
    expect(lastContactText('March 5, 2025 • 3:07 PM', 'de')).toBe('Last confirmed contact: March 5, 2025 • 3:07 PM');
    render(<ServiceUnavailableOverlay visible language="fr" securityApi={{ ...INITIAL_SECURITY_API_STATE, status: 'offline' }} />);
    expect(screen.getByRole('alertdialog').textContent).toContain('Le serveur de sécurité du launcher est inaccessible.');
  });

  it('shows nothing when not visible', () => {
    render(<ServiceUnavailableOverlay visible={false} language="en" securityApi={INITIAL_SECURITY_API_STATE} />);
    expect(screen.queryByRole('alertdialog')).toBeNull();
  });
});

describe('language options', () => {
  it('lists the seven languages in order and falls back to English', () => {
    expect(LANGUAGE_OPTIONS.map((o) => o.code)).toEqual(['en', 'fr', 'de', 'es', 'pl', 'ru', 'tr']);
    expect(languageOption('pt').name).toBe('English');
    for (const o of LANGUAGE_OPTIONS) expect(o.flag.startsWith('data:image/svg+xml,')).toBe(true);
  });
});
