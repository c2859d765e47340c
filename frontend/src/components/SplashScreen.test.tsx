// @vitest-environment jsdom
import '../testing/page';
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { I18nProvider } from '../i18n';
import { mountDocumentSplash, removeMountedSplash } from '../testing/documentSplash';
import { afterFirstPaint, FRAME_WAIT_MS } from './afterFirstPaint';
import { SPLASH_SHOWN_MARK, splashTimeLeftMs } from './documentSplash';
import { SPLASH_LEAVE_MS, SplashScreen } from './SplashScreen';

afterEach(() => {
  cleanup();
  removeMountedSplash();
  performance.clearMarks();
  vi.useRealTimers();
});

describe('SplashScreen', () => {
  const splash = (visible: boolean, language = 'en') => (
    <I18nProvider language={language}>
      <SplashScreen visible={visible} />
    </I18nProvider>
  );

  it("takes over the document's splash and leaves by its own timer, whether or not the window ever reports the end of its motion", async () => {
    vi.useFakeTimers();
    const documentOwn = mountDocumentSplash();
    const { rerender } = render(splash(true));
    expect(screen.getByTestId('splash')).toBe(documentOwn);
    expect(documentOwn.className).not.toContain('splash-leaving');
    expect(documentOwn.dataset.leaving).toBe('false');
    rerender(splash(false));
    expect(documentOwn.className).toContain('splash-leaving');
    expect(documentOwn.dataset.leaving).toBe('true');
    await act(async () => {
      vi.advanceTimersByTime(SPLASH_LEAVE_MS - 1);
    });
    expect(screen.queryByTestId('splash')).not.toBeNull();
    await act(async () => {
      vi.advanceTimersByTime(1);
    });
    expect(screen.queryByTestId('splash')).toBeNull();
  });

  it("names the document's splash in the page's language", async () => {
    mountDocumentSplash();
    // The document's own texts are the English ones.
    expect(screen.getByRole('status', { name: 'Initializing Secure Launcher' })).toBeTruthy();
    expect(screen.getByAltText('Pelmo-Ruvo logo')).toBeTruthy();
    render(splash(true, 'de'));
    const status = await screen.findByRole('status', { name: 'Sicherer Launcher wird gestartet' });
    expect(status.textContent?.trim()).toBe('Sicherer Launcher wird gestartet');
    expect(screen.getByAltText('Pelmo-Ruvo-Logo')).toBeTruthy();
  });

  it('counts its time from its first showing', () => {
    // Never marked (a test, or a document without the entry): all of it.
    expect(splashTimeLeftMs(1400)).toBe(1400);
    const now = vi.spyOn(performance, 'now');
    performance.mark(SPLASH_SHOWN_MARK, { startTime: 100 });
    // [ms since the showing, ms left of 1400]
    for (const [since, left] of [[0, 1400], [600, 800], [1400, 0], [5000, 0]]) {
      now.mockReturnValue(100 + since);
      expect(splashTimeLeftMs(1400)).toBe(left);
    }
  });
});

describe('afterFirstPaint', () => {
  // How the window behaves after the document has loaded, and when the work runs.
  it.each([
    ['draws frames', true, 2 * 17],
    ['draws no frames (hidden or starved)', false, FRAME_WAIT_MS],
  ])('runs once the window %s', (_name, frames, expectedBy) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame'] });
    if (!frames) vi.spyOn(window, 'requestAnimationFrame').mockImplementation(() => 1);
    const run = vi.fn();
    afterFirstPaint(run);
    expect(run).not.toHaveBeenCalled();
    vi.advanceTimersByTime(expectedBy);
    expect(run).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(FRAME_WAIT_MS * 4);
    expect(run).toHaveBeenCalledTimes(1);
    vi.restoreAllMocks();
  });

  it('waits for the document to load first, and a cancel stops it', () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame'] });
    const state = vi.spyOn(document, 'readyState', 'get').mockReturnValue('interactive');
    const run = vi.fn();
    const cancelled = vi.fn();
    afterFirstPaint(run);
    const cancel = afterFirstPaint(cancelled);
    vi.advanceTimersByTime(FRAME_WAIT_MS * 4);
    expect(run).not.toHaveBeenCalled();
    state.mockReturnValue('complete');
    cancel();
    window.dispatchEvent(new Event('load'));
    vi.advanceTimersByTime(FRAME_WAIT_MS);
    expect(run).toHaveBeenCalledTimes(1);
    expect(cancelled).not.toHaveBeenCalled();
    state.mockRestore();
  });
});
