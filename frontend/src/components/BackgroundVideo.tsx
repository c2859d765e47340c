import backgroundVideo from '../assets/background.webm';
import { useMediaBlob } from './useMediaBlob';

// The sign-in page's clip, covering the window, muted, playing at once and
// over again. It does not loop with the `loop` attribute: WebKit's player
// loops by a seek back to the start that leaves its GStreamer pipeline
// unflushed, and when that seek meets a video sink holding a frame it has
// not yet shown, the demuxer is held by the full queues behind the sink and
// the seek waits on the demuxer, on the page's main thread, for good. Played
// to its end without it, the clip stops and its pipeline rests; the page
// then sets it back to the start, which is an ordinary, flushing seek that
// empties the queues before it waits on anything, and plays it again.
export function playFromTheStart(video: HTMLVideoElement): void {
  video.currentTime = 0;
  play(video);
}

// The player starts a clip of its own accord only once it holds enough
// data; WebKit's player, for this clip without `loop`, was seen to stay
// ready to play and never start. The page starts it as soon as it can play.
export function playOnceReady(video: HTMLVideoElement): void {
  if (video.paused && !video.ended) play(video);
}

function play(video: HTMLVideoElement): void {
  // A refused play leaves the last frame standing, as a clip that failed.
  video.play()?.catch((error: unknown) => console.warn('[launcher] The background video did not play:', error));
}

export function BackgroundVideo() {
  const source = useMediaBlob(backgroundVideo);
  return (
    <video
      className="pointer-events-none absolute inset-0 h-full w-full object-cover grayscale-[30%]"
      src={source}
      autoPlay
      muted
      playsInline
      onCanPlay={(event) => playOnceReady(event.currentTarget)}
      onEnded={(event) => playFromTheStart(event.currentTarget)}
      aria-hidden="true"
      data-testid="background-video"
    />
  );
}
