// What the first frame does not show is fetched only once the window has
// drawn it: after the document's load and two animation frames (the first
// runs before that frame is drawn, the second after). A window that draws
// no frames (hidden, or on a machine too busy) still gets there after
// FRAME_WAIT_MS. Returns a cancel.
export const FRAME_WAIT_MS = 250;

export function afterFirstPaint(run: () => void): () => void {
  let done = false;
  let frame = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  // True the first time only: whichever of the frames and the timer comes
  // first ends the wait, and a cancel ends it for good.
  const stop = () => {
    if (done) return false;
    done = true;
    clearTimeout(timer);
    if (frame && typeof cancelAnimationFrame === 'function') cancelAnimationFrame(frame);
    return true;
  };
  const finish = () => {
    if (stop()) run();
  };
  const afterLoad = () => {
    if (done) return;
    timer = setTimeout(finish, FRAME_WAIT_MS);
    if (typeof requestAnimationFrame !== 'function') return;
    frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => {
        frame = 0;
        finish();
      });
    });
  };
  const loaded = document.readyState === 'complete';
  if (loaded) afterLoad();
  else window.addEventListener('load', afterLoad, { once: true });
  return () => {
    if (!loaded) window.removeEventListener('load', afterLoad);
    stop();
  };
}
