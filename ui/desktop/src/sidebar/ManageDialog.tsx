// The frame of the two dialogs that manage projects and checkouts.

import { useId, type ReactNode } from "react";

import { Overlay } from "../app/Overlay";

export function ManageDialog({ title, onClose, children }: { title: string; onClose(): void; children: ReactNode }) {
  const heading = useId();
  return (
    <Overlay className="dialog manage" labelledBy={heading} onClose={onClose}>
      <h2 id={heading}>{title}</h2>
      {children}
      <div className="actions">
        <button type="button" className="primary" onClick={onClose}>
          Done
        </button>
      </div>
    </Overlay>
  );
}
