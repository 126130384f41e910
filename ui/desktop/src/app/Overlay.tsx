// A modal dialog over the whole window: it takes the focus when it opens, gives
// it back when it closes, and closes on Escape or a click beside it unless its
// work runs.

import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";

export interface OverlayProps {
  className: string;
  // The id of the dialog's heading.
  labelledBy: string;
  onClose(): void;
  working?: boolean;
  children: ReactNode;
}

const FOCUSABLE = "input, textarea, select, button, [href], [tabindex]:not([tabindex='-1'])";

export function Overlay({ className, labelledBy, onClose, working = false, children }: OverlayProps) {
  const dialog = useRef<HTMLDivElement>(null);
  const latest = useRef({ onClose, working });
  latest.current = { onClose, working };
  // Taken at the first render, before a field inside takes the focus.
  const before = useState(() => document.activeElement)[0];

  useLayoutEffect(() => {
    const box = dialog.current;
    if (box && !box.contains(document.activeElement)) {
      const first = box.querySelector<HTMLElement>(FOCUSABLE);
      (first ?? box).focus();
    }
    return () => {
      const now = document.activeElement;
      const free = now === null || now === document.body || (box?.contains(now) ?? false);
      if (free && before instanceof HTMLElement && before.isConnected) before.focus();
    };
  }, [before]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || latest.current.working) return;
      event.preventDefault();
      latest.current.onClose();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, []);

  return (
    <div
      className="overlay"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget && !working) onClose();
      }}
    >
      <div ref={dialog} className={className} role="dialog" aria-modal="true" aria-labelledby={labelledBy} tabIndex={-1}>
        {children}
      </div>
    </div>
  );
}
