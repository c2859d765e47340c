// The launch flow's status line above the main button: the badge of the
// current status and its text, or the missing-folder hint while no game
// folder is set. Changes are announced politely.
import type { PageRuntimeState } from '../../controller/runtimeState';
import { useI18n } from '../../i18n';

export interface StatusLineProps {
  runtime: Pick<PageRuntimeState, 'friendlyStatusKey' | 'friendlyMessageUsesOverride' | 'friendlyMessage'>;
  gameWorkingDirectory: string;
}

export function StatusLine({ runtime, gameWorkingDirectory }: StatusLineProps) {
  const { content } = useI18n();
  const friendly = content.runtime.friendly[runtime.friendlyStatusKey];
  const text =
    gameWorkingDirectory.trim() === ''
      ? content.hero.missingGameFolder
      : runtime.friendlyMessageUsesOverride
        ? runtime.friendlyMessage
        : friendly.title;
  return (
    <p
      data-testid="status-line"
      data-status-key={runtime.friendlyStatusKey}
      role="status"
      aria-live="polite"
      className="flex items-baseline gap-2 font-ui text-sm text-[#a09b8c]"
    >
      <span data-testid="status-badge" className="font-gaming text-[11px] uppercase tracking-[0.2em] text-[#c8aa6e]">
        {friendly.badge}
      </span>
      <span aria-hidden="true">·</span>
      <span data-testid="status-text" className="text-[#f0e6d2]">
        {text}
      </span>
    </p>
  );
}
