// @vitest-environment jsdom
import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { I18nProvider, useI18n } from '../../i18n';
import { ErrorBoundary } from './ErrorBoundary';

function Broken(): never {
  throw new Error('render failed');
}

function Label() {
  return <span>{useI18n().content.app.loadingLabel}</span>;
}

afterEach(() => {
  cleanup();
  delete window.__PELMO__;
  vi.restoreAllMocks();
});

describe('ErrorBoundary', () => {
  it('replaces the page with the French error page and reports once', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const invoke = vi.fn(() => Promise.resolve(null));
    window.__PELMO__ = { core: { invoke } };
    render(
      <ErrorBoundary>
        <Broken />
      </ErrorBoundary>,
    );
    expect(screen.getByRole('heading').textContent).toBe("Le launcher n'a pas pu démarrer");
    expect(screen.getByRole('alert').textContent).toContain('~/.local/share/com.pelmoruvo.launcher/frontend-error.log');
    expect(screen.getByRole('button', { name: 'Recharger le launcher' })).toBeTruthy();
    expect(screen.getByRole('alert').querySelector('pre')!.textContent).toMatch(/^render failed\n\nError: render failed/);
    await Promise.resolve();
    expect(invoke).toHaveBeenCalledTimes(1);
    const [name, args] = invoke.mock.calls[0] as unknown as [string, { message: string; stack: string; source: string }];
    expect(name).toBe('report_frontend_error');
    expect(args.message).toBe('render failed');
    expect(args.source).toBe('react-error-boundary');
    expect(args.stack).toMatch(/^Error: render failed[\s\S]*\nReact: [\s\S]*Broken/);
  });

  it('catches useI18n outside its provider and shows the page in preview too', () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    render(
      <ErrorBoundary>
        <Label />
      </ErrorBoundary>,
    );
    expect(screen.getByRole('alert').textContent).toContain('useI18n must be used within an I18nProvider.');
  });

  it('sets the document language with the provider', () => {
    const { rerender } = render(
      <I18nProvider language="fr">
        <Label />
      </I18nProvider>,
    );
    expect(document.documentElement.lang).toBe('fr');
    expect(screen.getByText('Initialisation du launcher sécurisé')).toBeTruthy();
    rerender(
      <I18nProvider language="de">
        <Label />
      </I18nProvider>,
    );
    expect(document.documentElement.lang).toBe('de');
  });
});
