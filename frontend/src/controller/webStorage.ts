// The web view's own storage, as every part of the page reaches it. Storage
// may be out of reach (where it is disabled, merely touching it throws) or
// may refuse a write (when it is full); the page works on without it: a read
// finds nothing, a removal is let go, and a refused write is reported only to
// a caller that asks.
type StorageArea = 'localStorage' | 'sessionStorage';

function guarded<T>(area: StorageArea, use: (storage: Storage) => T, otherwise: T, onRefused?: (error: unknown) => void): T {
  let storage: Storage | null;
  try {
    storage = window[area];
  } catch {
    return otherwise;
  }
  if (!storage) return otherwise;
  try {
    return use(storage);
  } catch (error) {
    onRefused?.(error);
    return otherwise;
  }
}

export function readStored(key: string, area: StorageArea = 'localStorage'): string | null {
  return guarded(area, (storage) => storage.getItem(key), null);
}

export function writeStored(key: string, value: string, onRefused?: (error: unknown) => void): void {
  guarded('localStorage', (storage) => storage.setItem(key, value), undefined, onRefused);
}

export function removeStored(key: string, area: StorageArea = 'localStorage'): void {
  guarded(area, (storage) => storage.removeItem(key), undefined);
}
