// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { readStored, removeStored, writeStored } from './webStorage';

afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
});

describe('the page storage', () => {
  it('reads, writes and removes in the area asked for', () => {
    sessionStorage.setItem('k', 'session');
    writeStored('k', 'local');
    expect([readStored('k'), readStored('k', 'sessionStorage')]).toEqual(['local', 'session']);
    removeStored('k', 'sessionStorage');
    expect([readStored('k'), readStored('k', 'sessionStorage')]).toEqual(['local', null]);
  });

  it('out of reach, finds nothing and lets writes and removals go unreported', () => {
    localStorage.setItem('k', 'kept');
    vi.spyOn(window, 'localStorage', 'get').mockImplementation(() => {
      throw new DOMException('The operation is insecure.', 'SecurityError');
    });
    const refused = vi.fn();
    expect(readStored('k')).toBeNull();
    expect(() => writeStored('k', 'v', refused)).not.toThrow();
    expect(() => removeStored('k')).not.toThrow();
    expect(refused).not.toHaveBeenCalled();
    vi.restoreAllMocks();
    expect(localStorage.getItem('k')).toBe('kept');
  });

  it('reports a refused write to the caller only', () => {
    const full = new DOMException('full', 'QuotaExceededError');
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw full;
    });
    const refused = vi.fn();
    writeStored('k', 'v', refused);
    expect(refused).toHaveBeenCalledWith(full);
    expect(() => writeStored('k', 'v')).not.toThrow();
    expect(readStored('k')).toBeNull();
  });
});
