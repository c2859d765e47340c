// @vitest-environment jsdom
import '../../testing/page';
import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { I18nProvider } from '../../i18n';
import { friendlyStatusPatch } from '../../controller/runtimeState';
import { StatusLine } from './StatusLine';

afterEach(cleanup);

describe('the status line', () => {
  it.each([
    // [language, status key, override, game folder, badge, text]
    ['en', 'play-waiting-verification', null, '/games/ruvo', 'Verifying', 'Waiting for verification'],
    ['fr', 'verification-success', null, '/games/ruvo', 'Vérifié', 'Jeu vérifié'],
    ['en', 'play-error', '  Service down.  ', '/games/ruvo', 'Action Needed', 'Service down.'],
    ['en', 'play-error', '   ', '/games/ruvo', 'Action Needed', 'Launch failed'],
    ['en', 'verification-success', null, '  ', 'Verified', 'Configure the game folder in settings before launching the client.'],
  ])('%s %s with override %j and folder %j', (language, key, override, folder, badge, text) => {
    // The record is written in English; the line follows the page language.
    const runtime = friendlyStatusPatch('en', key as 'ready', override);
    render(
      <I18nProvider language={language}>
        <StatusLine runtime={runtime} gameWorkingDirectory={folder} />
      </I18nProvider>,
    );
    const line = screen.getByRole('status');
    expect(line.getAttribute('aria-live')).toBe('polite');
    expect(line.dataset.statusKey).toBe(key);
    expect(screen.getByTestId('status-badge').textContent).toBe(badge);
    expect(screen.getByTestId('status-text').textContent).toBe(text);
  });
});
