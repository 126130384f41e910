// Doing a failed detour again: its turns undone, its first prompt asked anew
// in a session told what the detour showed.

import { useId, useState } from "react";

import { Overlay } from "../../app/Overlay";
import { useClosingWork } from "./closingWork";
import { PitfallsChoice } from "./FoldDialog";

export interface RedoDialogProps {
  count: number;
  lesson: string;
  // Resolves to whether the redo started.
  redo(pitfalls: boolean): Promise<boolean>;
  onClose(): void;
}

export function RedoDialog({ count, lesson, redo, onClose }: RedoDialogProps) {
  const heading = useId();
  const [pitfalls, setPitfalls] = useState(true);
  const [working, work] = useClosingWork(onClose);
  const run = () => work(() => redo(pitfalls));

  return (
    <Overlay className="dialog redo-dialog" labelledBy={heading} onClose={onClose} working={working}>
      <form
        onSubmit={(event) => {
          event.preventDefault();
          void run();
        }}
      >
        <h2 id={heading}>Redo cleanly</h2>
        <p>
          {count === 1 ? "The turn is undone" : `The ${count} turns are undone`}, their files put back where nothing changed them since, and the
          first prompt is asked again in a new agent session, told what the detour showed:
        </p>
        <blockquote>{lesson}</blockquote>
        <p>It spends the tokens of the work again. The undone turns stay in the detour.</p>
        <PitfallsChoice checked={pitfalls} onChange={setPitfalls} />
        <div className="actions">
          <button type="button" onClick={onClose} disabled={working}>
            Cancel
          </button>
          <button type="submit" className="primary" disabled={working}>
            {working ? "Undoing and starting…" : "Undo and redo"}
          </button>
        </div>
      </form>
    </Overlay>
  );
}
