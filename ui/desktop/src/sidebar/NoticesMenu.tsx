// The status footer's menu of desktop notices: which kinds come, and which
// stay on screen until closed. The choices live in local storage, per kind.

import { useCallback, useRef, useState } from "react";

import { useDismiss } from "../app/useDismiss";
import { kindKept, kindOn, NOTICE_KINDS, storeKindKept, storeKindOn } from "../model/notices";

type Choices = Record<string, { on: boolean; keep: boolean }>;

const readChoices = (): Choices => Object.fromEntries(NOTICE_KINDS.map(({ kind }) => [kind, { on: kindOn(kind), keep: kindKept(kind) }]));

const NOTE =
  "Notices come from the system, while Quorvell is open, for what happens after it opened. None comes for the stream you are looking at. Click one to open its stream; it goes away once you have opened the stream.";

export function NoticesMenu() {
  const [open, setOpen] = useState(false);
  const [choices, setChoices] = useState(readChoices);
  const menu = useRef<HTMLDetailsElement>(null);
  const close = useCallback(() => setOpen(false), []);
  useDismiss(open, menu, close);

  const setOn = (kind: string, on: boolean) => {
    storeKindOn(kind, on);
    setChoices((old) => ({ ...old, [kind]: { ...old[kind], on } }));
  };
  const setKeep = (kind: string, keep: boolean) => {
    storeKindKept(kind, keep);
    setChoices((old) => ({ ...old, [kind]: { ...old[kind], keep } }));
  };

  return (
    <details className="menu notices-menu" ref={menu} open={open} onToggle={(event) => setOpen(event.currentTarget.open)}>
      <summary className="icon-summary" aria-label="Notifications" title="Notifications">
        <svg viewBox="0 0 16 16" width="14" height="14" fill="none" stroke="currentColor" strokeWidth="1.5" aria-hidden="true">
          <path d="M4 11V7a4 4 0 0 1 8 0v4l1 1.5H3z" strokeLinejoin="round" />
          <path d="M6.5 14a1.5 1.5 0 0 0 3 0" />
        </svg>
      </summary>
      {open && (
        <div className="menu-items" role="group" aria-label="Notify me when">
          <strong className="small">Notify me when</strong>
          {NOTICE_KINDS.map(({ kind, label }) => (
            <div key={kind} className="notice-kind">
              <label>
                <input type="checkbox" checked={choices[kind].on} onChange={(event) => setOn(kind, event.target.checked)} />
                {label}
              </label>
              {choices[kind].on && (
                <label className="notice-keep muted">
                  <input type="checkbox" checked={choices[kind].keep} onChange={(event) => setKeep(kind, event.target.checked)} />
                  Keep it on screen until I close it
                </label>
              )}
            </div>
          ))}
          <p className="menu-note muted small">{NOTE}</p>
        </div>
      )}
    </details>
  );
}
