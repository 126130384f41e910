// A new line for a detour: what its turns showed, in the author's words.

import { useId, useState } from "react";

import { Overlay } from "../../app/Overlay";
import { useClosingWork } from "./closingWork";

export interface DetourLineDialogProps {
  lesson: string;
  // Resolves to whether the line was saved.
  save(lesson: string): Promise<boolean>;
  onClose(): void;
}

export function DetourLineDialog({ lesson, save, onClose }: DetourLineDialogProps) {
  const heading = useId();
  const field = useId();
  const [text, setText] = useState(lesson);
  const [working, work] = useClosingWork(onClose);
  const blank = text.trim() === "";
  const run = async () => {
    if (!blank) await work(() => save(text.trim()));
  };

  return (
    <Overlay className="dialog detour-line" labelledBy={heading} onClose={onClose} working={working}>
      <form
        onSubmit={(event) => {
          event.preventDefault();
          void run();
        }}
      >
        <h2 id={heading}>Change the detour's line</h2>
        <label htmlFor={field}>What the turns showed</label>
        <textarea id={field} rows={3} value={text} disabled={working} onChange={(event) => setText(event.target.value)} />
        <div className="actions">
          <button type="button" onClick={onClose} disabled={working}>
            Cancel
          </button>
          <button type="submit" className="primary" disabled={working || blank}>
            {working ? "Saving…" : "Save"}
          </button>
        </div>
      </form>
    </Overlay>
  );
}
