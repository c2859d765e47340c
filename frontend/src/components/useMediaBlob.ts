import { useEffect, useState } from 'react';

// WebKit's media player reads only network and blob addresses, not the
// launcher's own scheme the page is served from. So the page reads a bundled
// clip itself and hands the player a blob address of the bytes; until they
// are read (or if reading fails) the element has no source and shows
// nothing, as a clip that failed to load would.
export function useMediaBlob(src: string): string | undefined {
  const [url, setUrl] = useState<string>();
  useEffect(() => {
    let live = true;
    let made: string | undefined;
    fetch(src)
      .then((reply) => {
        if (!reply.ok) throw new Error(`status ${reply.status}`);
        return reply.blob();
      })
      .then((blob) => {
        if (!live) return;
        made = URL.createObjectURL(blob);
        setUrl(made);
      })
      .catch((error) => console.warn('[launcher] Failed to read the background video:', error));
    return () => {
      live = false;
      if (made) URL.revokeObjectURL(made);
      setUrl(undefined);
    };
  }, [src]);
  return url;
}
