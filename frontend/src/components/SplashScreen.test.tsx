// @vitest-environment jsdom
import '../testing/page';
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { I18nProvider } from '../i18n';
import { afterFirstPaint, FRAME_WAIT_MS } from './afterFirstPaint';
import { SPLASH_LEAVE_MS, SplashScreen } from './SplashScreen';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('SplashScreen', () => {
  it('leaves by its own timer, whether or not the window ever reports the end of its motion', async () => {
    vi.useFakeTimers();
    const splash = (visible: boolean) => (
      <I18nProvider language="en">
        <SplashScreen visible={visible} logoSrc="logo.svg" />
      </I18nProvider>
    );
    const { rerender } = render(splash(true));
    expect(screen.getByTestId('splash').className).not.toContain('splash-leaving');
    rerender(splash(false));
    expect(screen.getByTestId('splash').className).toContain('splash-leaving');
    await act(async () => {
      vi.advanceTimersByTime(SPLASH_LEAVE_MS - 1);
    });
    expect(screen.queryByTestId('splash')).not.toBeNull();
    await act(async () => {
      vi.advanceTimersByTime(1);
    });
    expect(screen.queryByTestId('splash')).toBeNull();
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
