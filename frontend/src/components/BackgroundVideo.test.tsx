// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BackgroundVideo } from './BackgroundVideo';

let play: ReturnType<typeof vi.fn>;
beforeEach(() => {
  // jsdom has no media player: a play that the page can await.
  play = vi.fn(() => Promise.resolve());
  vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(play);
  vi.spyOn(globalThis, 'fetch').mockImplementation(() => new Promise(() => undefined));
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const video = () => screen.getByTestId('background-video') as HTMLVideoElement;

describe('the background video', () => {
  it('covers the window muted, plays at once and inline, and leaves looping to the page', () => {
    render(<BackgroundVideo />);
    const v = video();
    expect(v.autoplay).toBe(true);
    expect(v.muted).toBe(true);
    expect(v.hasAttribute('playsinline')).toBe(true);
    expect(v.getAttribute('aria-hidden')).toBe('true');
    expect(v.className.split(' ')).toEqual(expect.arrayContaining(['absolute', 'inset-0', 'object-cover', 'grayscale-[30%]']));
    // The attribute's own loop is the seek that can hold the page for good.
    expect(v.loop).toBe(false);
  });

  it('starts again from its beginning each time it ends', () => {
    render(<BackgroundVideo />);
    const v = video();
    for (const end of [4.004, 4.004, 3.98]) {
      v.currentTime = end;
      fireEvent.ended(v);
      expect(v.currentTime).toBe(0);
    }
    expect(play).toHaveBeenCalledTimes(3);
    // Still the same element: nothing else on the page moves.
    expect(video()).toBe(v);
  });

  it('starts once it can play, if the player has not started it itself', () => {
    render(<BackgroundVideo />);
    const v = video();
    fireEvent.canPlay(v);
    expect(play).toHaveBeenCalledTimes(1);
    Object.defineProperty(v, 'paused', { configurable: true, get: () => false });
    fireEvent.canPlay(v);
    expect(play).toHaveBeenCalledTimes(1);
  });

  it('keeps the page running when the player refuses to start again', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    play.mockImplementation(() => Promise.reject(new DOMException('refused', 'NotAllowedError')));
    render(<BackgroundVideo />);
    fireEvent.ended(video());
    await vi.waitFor(() => expect(warn).toHaveBeenCalledTimes(1));
    expect(String(warn.mock.calls[0][0])).toContain('background video');
  });
});
