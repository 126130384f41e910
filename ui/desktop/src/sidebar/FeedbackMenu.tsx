// A small menu whose one item opens the maker's public feedback board.

import { useCallback, useRef, useState } from "react";

import { useDismiss } from "../app/useDismiss";
import type { Backend } from "../model/app";
import { FEEDBACK_BOARD, openLink } from "./links";

export function FeedbackMenu({ backend }: { backend: Backend }) {
  const [open, setOpen] = useState(false);
  const anchor = useRef<HTMLDivElement>(null);

  const close = useCallback(() => setOpen(false), []);
  useDismiss(open, anchor, close);

  return (
    <div className="menu-anchor" ref={anchor}>
      <button
        type="button"
        className="icon"
        title="Report a bug or an idea"
        aria-label="Report a bug or an idea"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        <svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true">
          <path d="M8 1.5a4.5 4.5 0 0 0-2.5 8.24V12h5V9.74A4.5 4.5 0 0 0 8 1.5zM6 13.5h4V15H6z" fill="currentColor" />
        </svg>
      </button>
      {open && (
        <div className="menu" role="menu">
          <button
            type="button"
            role="menuitem"
            onClick={() => {
              openLink(backend, FEEDBACK_BOARD);
              setOpen(false);
            }}
          >
            Open the feedback board
          </button>
        </div>
      )}
    </div>
  );
}
