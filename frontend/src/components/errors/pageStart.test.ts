// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mountDocumentSplash, removeMountedSplash } from '../../testing/documentSplash';
import { ERROR_LOG_PLACE } from './errorPage';
import { findMountPoint, ROOT_MISSING_MESSAGE, startApplication } from './pageStart';

const page = () => document.querySelector<HTMLElement>('[data-testid=error-page]');

beforeEach(() => {
  mountDocumentSplash();
});
afterEach(() => {
  removeMountedSplash();
  document.body.replaceChildren();
});

describe('a page whose application cannot start', () => {
  it('without #root throws the mount error and shows the error page instead of the splash', () => {
    expect(() => findMountPoint()).toThrow(ROOT_MISSING_MESSAGE);
    expect(document.querySelector('[data-testid=splash]')).toBeNull();
    expect(page()!.querySelector('h1')!.textContent).toBe("Le launcher n'a pas pu démarrer");
    expect(page()!.textContent).toContain(ERROR_LOG_PLACE);
    expect(page()!.textContent).toContain('$XDG_DATA_HOME/com.pelmoruvo.launcher/');
    expect(page()!.querySelector('pre')!.textContent).toMatch(new RegExp(`^${ROOT_MISSING_MESSAGE}\n\nError: ${ROOT_MISSING_MESSAGE}`));
    expect(page()!.querySelector('[data-testid=error-reload]')!.textContent).toBe('Recharger le launcher');
  });

  it('hands #root over when it is there', () => {
    const root = document.createElement('div');
    root.id = 'root';
    document.body.append(root);
    expect(findMountPoint()).toBe(root);
    expect(page()).toBeNull();
  });

  it.each([
    ['cannot be fetched', () => Promise.reject(new TypeError('Importing a module script failed.'))],
    [
      'throws while it starts',
      () =>
        Promise.resolve({
          startApp: () => {
            throw new Error('Importing a module script failed.');
          },
        }),
    ],
    ['rejects with a plain text', () => Promise.reject('Importing a module script failed.')],
  ])('a chunk that %s fails the start as it failed, once the error page stands, and only once', async (_name, load) => {
    const root = document.createElement('div');
    const failure = startApplication(load, root);
    await expect(failure).rejects.toSatisfy((e: unknown) => String((e as Error).message ?? e).includes('Importing a module script failed.'));
    expect(document.querySelector('[data-testid=splash]')).toBeNull();
    expect(document.querySelectorAll('[data-testid=error-page]')).toHaveLength(1);
    expect(page()!.querySelector('pre')!.textContent).toMatch(/^Importing a module script failed\./);
    await startApplication(load, root).catch(() => undefined);
    expect(document.querySelectorAll('[data-testid=error-page]')).toHaveLength(1);
  });

  it('starts the application on #root and shows nothing else', async () => {
    const root = document.createElement('div');
    const startApp = vi.fn();
    await startApplication(() => Promise.resolve({ startApp }), root);
    expect(startApp).toHaveBeenCalledWith(root);
    expect(page()).toBeNull();
    expect(document.querySelector('[data-testid=splash]')).not.toBeNull();
  });
});
