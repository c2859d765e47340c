// @vitest-environment jsdom
import '../../testing/page';
import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { I18nProvider } from '../../i18n';
import { flush } from '../../testing/fakeBridge';
import { HeroSection } from './HeroSection';

const prepare = vi.hoisted(() => ({ calls: 0, release: [] as Array<() => void> }));
vi.mock('./HeroParticles', () => ({
  HeroParticles: () => <div data-testid="hero-particles" aria-hidden="true" />,
  prepareParticleEngine: () => {
    prepare.calls += 1;
    return new Promise<void>((resolve) => prepare.release.push(resolve));
  },
}));

afterEach(() => {
  cleanup();
  prepare.calls = 0;
  prepare.release = [];
});

function hero(gameRunning: boolean) {
  return (
    <I18nProvider language="de">
      <HeroSection
        slides={[{ id: 's', imageKey: 'nope', imagePath: '  ', legacyCopyKey: null, titles: { fr: 'Titre' }, descriptions: {}, orderIndex: 0, isActive: true }]}
        runtime={{ gameRunning }}
        busyAction={null}
        onPrimaryAction={() => undefined}
      />
    </I18nProvider>
  );
}

describe('HeroSection and its particle layers', () => {
  it('shows the layers once the engine is ready, drops them while a game runs and prepares them again after', async () => {
    const view = render(hero(false));
    expect(screen.getByTestId('hero-title').textContent).toBe('Titre');
    expect(screen.getByTestId('hero-image').getAttribute('src')).toContain('nerrow-stronghold');
    await waitFor(() => expect(prepare.calls).toBe(1));
    expect(screen.queryByTestId('hero-particles')).toBeNull();
    prepare.release.shift()!();
    await screen.findByTestId('hero-particles');
    view.rerender(hero(true));
    expect(screen.queryByTestId('hero-particles')).toBeNull();
    expect(screen.getByTestId('hero-low-power')).toBeTruthy();
    expect(screen.queryAllByTestId('slide-card')).toHaveLength(0);
    view.rerender(hero(false));
    await waitFor(() => expect(prepare.calls).toBe(2));
    prepare.release.shift()!();
    await screen.findByTestId('hero-particles');
  });

  it('a game start during the preparation leaves no layers behind', async () => {
    const view = render(hero(false));
    await waitFor(() => expect(prepare.calls).toBe(1));
    view.rerender(hero(true));
    prepare.release.shift()!();
    await act(async () => flush(20));
    expect(screen.queryByTestId('hero-particles')).toBeNull();
  });
});
