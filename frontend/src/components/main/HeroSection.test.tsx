// @vitest-environment jsdom
import '../../testing/page';
import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import { hasReducedMotionListener, prefersReducedMotion } from 'framer-motion';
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
  prefersReducedMotion.current = null;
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

describe('HeroSection slide cards', () => {
  it.each([
    // [reduced motion, slices on the active card, shines]
    [false, 3, 1],
    [true, 0, 0],
  ])('reduced motion %s: the active card enters in %i slices and %i shine band sweeps it', (reduce, slices, shines) => {
    hasReducedMotionListener.current = true;
    prefersReducedMotion.current = reduce;
    render(hero(false));
    const active = screen.getAllByTestId('slide-card').find((c) => c.dataset.active === 'true')!;
    expect(active.querySelectorAll('[data-testid=card-slice]')).toHaveLength(slices);
    expect(active.querySelectorAll('[data-testid=card-shine]')).toHaveLength(shines);
    expect(screen.queryAllByTestId('card-slice')).toHaveLength(slices);
  });
});
