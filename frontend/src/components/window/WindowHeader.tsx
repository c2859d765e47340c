import type { MouseEvent, ReactNode } from 'react';
import { Minus, X } from 'lucide-react';
import { closeMainWindow, minimizeMainWindow, startMainWindowDrag } from '../../bridge';
import { shouldStartWindowDrag } from './dragArea';

interface WindowButtonProps {
  testId: string;
  label: string;
  hoverClass: string;
  // Window-control failures are not the player's concern: the window simply
  // stays as it was.
  action: () => Promise<void>;
  children: ReactNode;
}

function WindowButton({ testId, label, hoverClass, action, children }: WindowButtonProps) {
  return (
    <button
      type="button"
      data-testid={testId}
      aria-label={label}
      title={label}
      onClick={() => {
        action().catch(() => undefined);
      }}
      className={`flex h-8 w-8 items-center justify-center rounded text-[#a09b8c] transition-colors ${hoverClass}`}
    >
      {children}
    </button>
  );
}

export function WindowHeader({ title }: { title: string }) {
  const onMouseDown = (event: MouseEvent<HTMLElement>) => {
    if (shouldStartWindowDrag(event)) {
      startMainWindowDrag().catch(() => undefined);
    }
  };

  return (
    <header
      data-testid="window-header"
      onMouseDown={onMouseDown}
      className="fixed inset-x-0 top-0 z-50 flex h-14 select-none items-center justify-between border-b border-[#1e282d] bg-[#091428]/80 px-6"
    >
      <h1 className="font-gaming text-lg font-bold text-[#c8aa6e]">{title}</h1>
      <div className="flex items-center gap-1">
        <WindowButton
          testId="minimize-window"
          label="Minimize"
          hoverClass="hover:bg-white/5 hover:text-[#f0e6d2]"
          action={minimizeMainWindow}
        >
          <Minus size={16} />
        </WindowButton>
        <WindowButton
          testId="close-window"
          label="Close"
          hoverClass="hover:bg-[#ef4444]/20 hover:text-[#ef4444]"
          action={closeMainWindow}
        >
          <X size={16} />
        </WindowButton>
      </div>
    </header>
  );
}
