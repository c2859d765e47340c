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

describe('HeroSection background and texts', () => {
  const slides = ['one', 'two'].map((id, orderIndex) => ({
    id,
    imageKey: orderIndex === 0 ? 'nerrow-stronghold' : 'ithral-beacon',
    imagePath: null,
    legacyCopyKey: null,
    titles: { en: `Title ${id}` },
    descriptions: { en: `Description ${id}` },
    orderIndex,
    isActive: true,
  }));

  // The opacity every hero picture had as it was put into the page.
  function enteringOpacities(): { list: string[]; stop(): void } {
    const list: string[] = [];
    const seen = new WeakSet<Element>();
    const observer = new MutationObserver((records) => {
      for (const r of records) {
        for (const node of r.addedNodes) {
          if (!(node instanceof HTMLElement)) continue;
          const images = node.matches('[data-testid=hero-image]') ? [node] : [...node.querySelectorAll<HTMLElement>('[data-testid=hero-image]')];
          for (const image of images.filter((i) => !seen.has(i))) {
            seen.add(image);
            list.push(image.style.opacity);
          }
        }
      }
    });
    observer.observe(document.body, { subtree: true, childList: true });
    return { list, stop: () => observer.disconnect() };
  }

  it('shows the first picture at once and cross-fades every later one, the way back to the first too', async () => {
    const seen = enteringOpacities();
    render(
      <I18nProvider language="en">
        <HeroSection slides={slides} runtime={{ gameRunning: false }} busyAction={null} onPrimaryAction={() => undefined} />
      </I18nProvider>,
    );
    await act(async () => flush());
    expect(seen.list).toEqual(['1']);
    for (const [arrow, id] of [['slide-next', 'two'], ['slide-next', 'one'], ['slide-prev', 'two'], ['slide-prev', 'one']]) {
      act(() => screen.getByTestId(arrow).click());
      await waitFor(() => expect(screen.getByTestId('hero').dataset.slideId).toBe(id));
      // The picture that left is taken off the page on a render of its own;
      // until then a way back would bring it back instead of a new one.
      await waitFor(() => expect(screen.getAllByTestId('hero-image')).toHaveLength(1));
      await act(async () => flush());
    }
    seen.stop();
    expect(seen.list).toEqual(['1', '0', '0', '0', '0']);
  });

  it('rests the description at 0.7', async () => {
    render(
      <I18nProvider language="en">
        <HeroSection slides={slides} runtime={{ gameRunning: false }} busyAction={null} onPrimaryAction={() => undefined} />
      </I18nProvider>,
    );
    await act(async () => flush());
    expect(screen.getByTestId('hero-description').style.opacity).toBe('0.7');
  });
});
