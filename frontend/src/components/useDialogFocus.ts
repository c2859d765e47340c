// Focus as a modal dialog keeps it: the panel takes focus when it appears,
// Tab and Shift+Tab cycle within it, and on leaving focus goes back to what
// held it before the dialog opened (when that is still on the page).
import { useLayoutEffect, useState, type KeyboardEvent, type RefObject } from 'react';

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [contenteditable="true"], [tabindex]:not([tabindex="-1"])';

// The element holding focus now, for an opener to take when it asks for a
// dialog. A dialog loaded on demand first renders a moment after the page
// behind it went inert, and the browser may move focus off an inert element
// at any frame in between: only the opener still knows where focus was.
export function focusedElement(): HTMLElement | null {
  const active = document.activeElement;
  return active instanceof HTMLElement && active !== document.body ? active : null;
}

// `opener` is where focus was when the dialog was asked for; without one, the
// dialog takes what holds focus when it first renders.
export function useDialogFocus(panelRef: RefObject<HTMLElement | null>, opener?: HTMLElement | null) {
  const [before] = useState(() => opener ?? focusedElement());
  // A layout effect: its cleanup runs in the commit that takes the panel off
  // the page, before the panel's nodes go, so focus moves straight from the
  // dialog to its opener. A passive effect's cleanup runs a task later, and
  // in between focus would rest on the document's body.
  useLayoutEffect(() => {
    panelRef.current?.focus();
    return () => {
      if (before && before.isConnected) before.focus();
    };
  }, [panelRef, before]);

  return (event: KeyboardEvent<HTMLElement>) => {
    const panel = panelRef.current;
    if (event.key !== 'Tab' || !panel) return;
    const items = [...panel.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((e) => !e.closest('[inert]'));
    if (items.length === 0) {
      event.preventDefault();
      return;
    }
    const first = items[0];
    const last = items[items.length - 1];
    const active = document.activeElement;
    if (event.shiftKey && (active === first || active === panel)) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && (active === last || !panel.contains(active))) {
      event.preventDefault();
      first.focus();
    }
  };
}
