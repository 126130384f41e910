// The least new-stream dialog: a title, and the stream starts in the open checkout.

import { useId, useState } from "react";

import type { AppModel } from "../model/app";
import { Overlay } from "./Overlay";

export function NewStreamDialog({ model }: { model: AppModel }) {
  const { newStream, nav } = model;
  const heading = useId();
  const field = useId();
  const [title, setTitle] = useState("");
  const [working, setWorking] = useState(false);

  const start = async () => {
    if (working) return;
    setWorking(true);
    const done = await newStream.create(title.trim());
    // A success closes the dialog and unmounts it.
    if (!done) setWorking(false);
  };

  return (
    <Overlay className="dialog new-stream" labelledBy={heading} onClose={newStream.close}>
      <form
        onSubmit={(event) => {
          event.preventDefault();
          void start();
        }}
      >
        <h2 id={heading}>New stream</h2>
        <p className="muted">
          {nav.workspace ? (
            <>
              It starts in <code>{nav.workspace}</code>.
            </>
          ) : (
            "It starts with no project yet."
          )}
        </p>
        <label htmlFor={field}>Title</label>
        <input id={field} value={title} onChange={(event) => setTitle(event.target.value)} autoFocus disabled={working} />
        <div className="actions">
          <button type="button" onClick={newStream.close} disabled={working}>
            Cancel
          </button>
          <button type="submit" className="primary" disabled={working}>
            {working ? "Starting…" : "Start stream"}
          </button>
        </div>
      </form>
    </Overlay>
  );
}
