// A state cell of the controller with its mirror: a writer names the fields
// it changes (or maps the previous record), the new record is readable at
// once through get(), and React renders it through useCell. A flow that
// resumes after awaiting a native command therefore always reads the newest
// values.
import { useSyncExternalStore } from 'react';

export type CellUpdate<T> = Partial<T> | ((previous: T) => Partial<T>);

export interface Cell<T> {
  get(): T;
  set(update: CellUpdate<T>): T;
  replace(value: T): T;
  subscribe(listener: () => void): () => void;
}

export function createCell<T extends object>(initial: T): Cell<T> {
  let value = initial;
  const listeners = new Set<() => void>();
  const notify = () => listeners.forEach((l) => l());
  return {
    get: () => value,
    set(update) {
      const patch = typeof update === 'function' ? update(value) : update;
      value = { ...value, ...patch };
      notify();
      return value;
    },
    replace(next) {
      value = next;
      notify();
      return value;
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

export function useCell<T>(cell: Cell<T>): T {
  return useSyncExternalStore(cell.subscribe, cell.get, cell.get);
}
