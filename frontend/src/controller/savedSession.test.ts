import { describe, expect, it } from 'vitest';
import { normalizeSavedSession, userIdFor } from './savedSession';

const now = () => new Date('2025-01-01T00:00:00.000Z');

describe('normalizeSavedSession', () => {
  it.each([
    ['not an object', 'x'],
    ['a blank token', { authToken: '  ', account: { username: 'demo' } }],
    ['no account', { authToken: 't' }],
    ['a blank name', { authToken: 't', account: { username: ' ' } }],
  ])('ignores %s', (_label, record) => {
    expect(normalizeSavedSession(record, now)).toBeNull();
  });

  it('keeps only what it knows, with nulls for unusable values and a fresh time for a blank one', () => {
    expect(
      normalizeSavedSession(
        { authToken: ' t ', account: { uid: '7', username: ' Demo ', email: ' ', donateCoin: Infinity, blocked: true, extra: 1 }, loggedInAt: ' ' },
        now,
      ),
    ).toEqual({
      authToken: ' t ',
      account: { uid: null, username: 'Demo', email: null, donateCoin: null },
      remembered: false,
      loggedInAt: '2025-01-01T00:00:00.000Z',
    });
  });

  it('names the player by user name, else e-mail, else number', () => {
    const base = { authToken: 't', remembered: false, loggedInAt: 'x' };
    expect(userIdFor({ ...base, account: { uid: 3, username: ' ', email: ' a@b.c ', donateCoin: null } })).toBe('a@b.c');
    expect(userIdFor({ ...base, account: { uid: 3, username: '', email: null, donateCoin: null } })).toBe('3');
  });
});
