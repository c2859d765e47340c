// The page's runtime record: what it knows of the current launch session,
// the game process and the module's handshake, and the friendly status the
// status line shows. "-" stands for "none" in the text fields, as the
// launcher's own replies are shown.
import { friendlyStatusText, type FriendlyStatusKey } from '../i18n';

export interface PageRuntimeState {
  activeLaunchMode: 'idle' | 'player';
  traceId: string;
  launchSessionId: string;
  sessionStatus: string;
  nonce: string;
  handshakeReceived: boolean;
  gameRunning: boolean;
  gamePid: string;
  awaitingHandshake: boolean;
  autoValidationInFlight: boolean;
  lastAutoValidationAttemptNonce: string | null;
  // A handshake already held before the game was started: never validated.
  pendingHandshakeBaselineNonce: string | null;
  friendlyStatusKey: FriendlyStatusKey;
  friendlyMessageUsesOverride: boolean;
  friendlyMessage: string;
}

export const INITIAL_RUNTIME: PageRuntimeState = {
  activeLaunchMode: 'idle',
  traceId: '-',
  launchSessionId: '-',
  sessionStatus: 'idle',
  nonce: '-',
  handshakeReceived: false,
  gameRunning: false,
  gamePid: '-',
  awaitingHandshake: false,
  autoValidationInFlight: false,
  lastAutoValidationAttemptNonce: null,
  pendingHandshakeBaselineNonce: null,
  friendlyStatusKey: 'ready',
  friendlyMessageUsesOverride: false,
  friendlyMessage: friendlyStatusText('en', 'ready').title,
};

// A key's message is its dictionary title; an override text, trimmed, takes
// its place when it is not empty.
export function friendlyStatusPatch(
  language: string,
  key: FriendlyStatusKey,
  override?: string | null,
): Pick<PageRuntimeState, 'friendlyStatusKey' | 'friendlyMessageUsesOverride' | 'friendlyMessage'> {
  const text = typeof override === 'string' ? override.trim() : '';
  return text !== ''
    ? { friendlyStatusKey: key, friendlyMessageUsesOverride: true, friendlyMessage: text }
    : { friendlyStatusKey: key, friendlyMessageUsesOverride: false, friendlyMessage: friendlyStatusText(language, key).title };
}

const texts = {
  en: {
    pending: 'The client must be installed or repaired before the game can start.',
    checking: 'The launcher is still verifying the client files. Please wait a moment.',
    updating: 'The launcher is applying a client update. Please wait until it finishes.',
    maintenance: 'The update service is temporarily in maintenance.',
    error: 'The launcher cannot verify client integrity right now.',
  },
  fr: {
    pending: 'Le client doit être installé ou réparé avant de lancer le jeu.',
    checking: 'Le launcher vérifie encore les fichiers du client. Patientez un instant.',
    updating: 'Le launcher applique une mise à jour du client. Attendez la fin de l’opération.',
    maintenance: 'Le service de mise à jour est temporairement en maintenance.',
    error: 'Le launcher ne peut pas vérifier l’intégrité du client pour le moment.',
  },
} as const;

export type LaunchBlockReason = keyof (typeof texts)['en'];

export function launchBlockedMessage(reason: string, language: string): string {
  const table = language === 'fr' ? texts.fr : texts.en;
  return Object.prototype.hasOwnProperty.call(table, reason) ? table[reason as LaunchBlockReason] : table.error;
}

export const SESSION_LOST_TEXT = 'The secure launcher session was lost. Start the game again from the launcher.';
// Shown for a stop reason that the launcher reported without a message.
export const GAME_STOPPED_FALLBACK = 'The launcher ended the game session.';
export const UNLOCK_BEFORE_PLAY_FAILED = 'The launcher could not unlock account access before starting the secure session.';
