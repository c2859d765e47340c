// The hero carousel's index: wraps around, returns to the first slide when
// the list gets too short, and steps on its own every 10 s while allowed,
// the timer made afresh after every navigation.
import { useCallback, useEffect, useState } from 'react';
import { CAROUSEL_INTERVAL_MS, clampSlideIndex, stepSlideIndex } from '../../content/slides';

export function useCarousel(length: number, autoAdvance: boolean) {
  const [index, setIndex] = useState(0);
  const [navigations, setNavigations] = useState(0);
  const current = clampSlideIndex(index, length);
  if (current !== index) setIndex(current);

  useEffect(() => {
    if (!autoAdvance || length < 2) return;
    const timer = setInterval(() => setIndex((i) => stepSlideIndex(clampSlideIndex(i, length), 1, length)), CAROUSEL_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [autoAdvance, length, navigations]);

  const step = useCallback(
    (by: number) => {
      setNavigations((n) => n + 1);
      setIndex((i) => stepSlideIndex(clampSlideIndex(i, length), by, length));
    },
    [length],
  );
  const select = useCallback(
    (k: number) => {
      setNavigations((n) => n + 1);
      setIndex(clampSlideIndex(k, length));
    },
    [length],
  );
  return { index: current, step, select };
}
