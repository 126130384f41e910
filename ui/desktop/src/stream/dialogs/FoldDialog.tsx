// Folding turns that led nowhere into one line that Quorvell writes from them,
// and, for the stream's last turns, doing the request again cleanly.

import { useId, useState } from "react";

import { Overlay } from "../../app/Overlay";
import type { FoldableTurn } from "../turns";
import { useClosingWork } from "./closingWork";

export interface FoldDialogProps {
  turns: FoldableTurn[];
  // The last turn offered is the stream's last finished one.
  tail: boolean;
  canRedo: boolean;
  // Resolves to whether the turns were folded (and the redo started).
  fold(turns: string[], redo: { pitfalls: boolean } | null): Promise<boolean>;
  onClose(): void;
}

// Hours and minutes on a 24-hour clock, in the page's locale.
export function clockOf(atMs: number): string {
  return new Date(atMs).toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit", hourCycle: "h23" });
}

export function promptLine(prompt: string): string {
  const line = prompt.split("\n")[0].trim();
  if (line === "") return "(no prompt)";
  return line.length > 80 ? line.slice(0, 79) + "…" : line;
}

export function PitfallsChoice({ checked, onChange }: { checked: boolean; onChange(checked: boolean): void }) {
  return (
    <label className="check">
      <input type="checkbox" checked={checked} onChange={(event) => onChange(event.target.checked)} />
      Also write what to try and what to avoid from these turns, for the new session
    </label>
  );
}

export function FoldDialog({ turns, tail, canRedo, fold, onClose }: FoldDialogProps) {
  const heading = useId();
  const [through, setThrough] = useState(0);
  const [redo, setRedo] = useState(false);
  const [pitfalls, setPitfalls] = useState(true);
  const [working, work] = useClosingWork(onClose);

  const chosen = turns.slice(0, through + 1);
  const redoOffered = canRedo && tail && through === turns.length - 1;
  const redoing = redoOffered && redo;
  const label = working
    ? "Writing what they showed…"
    : redoing
      ? "Fold and redo"
      : chosen.length === 1
        ? "Fold the turn"
        : `Fold ${chosen.length} turns`;
  const run = async () => {
    if (chosen.length === 0) return;
    await work(() =>
      fold(
        chosen.map((turn) => turn.id),
        redoing ? { pitfalls } : null,
      ),
    );
  };

  return (
    <Overlay className="dialog fold-dialog" labelledBy={heading} onClose={onClose} working={working}>
      <form
        onSubmit={(event) => {
          event.preventDefault();
          void run();
        }}
      >
        <h2 id={heading}>Fold as a detour</h2>
        <p>
          The turns stay in the stream, folded under one line on what was wrong and what worked instead, which Quorvell writes from them. The
          transcript, the review and new agent sessions show the line instead of the attempts, and the turns are a click away.
        </p>
        <fieldset className="choices" disabled={working}>
          <legend>Fold through</legend>
          {turns.map((turn, index) => (
            <label key={turn.id} className="fold-turn">
              <input type="radio" name="through" checked={through === index} onChange={() => setThrough(index)} />
              <span>
                {clockOf(turn.atMs)} · {promptLine(turn.prompt)}
              </span>
              {turn.stopped !== null && <span className="note">Stopped: {turn.stopped}</span>}
            </label>
          ))}
        </fieldset>
        {redoOffered && (
          <div className="choices">
            <label className="check">
              <input type="checkbox" checked={redo} disabled={working} onChange={(event) => setRedo(event.target.checked)} />
              Then redo it cleanly
            </label>
            <p className="note">
              Undoes these turns, putting their files back where nothing changed them since, and asks the first prompt again in a new session
              told the line. It spends the tokens again.
            </p>
            {redo && <PitfallsChoice checked={pitfalls} onChange={setPitfalls} />}
          </div>
        )}
        <div className="actions">
          <button type="button" onClick={onClose} disabled={working}>
            Cancel
          </button>
          <button type="submit" className="primary" disabled={working || chosen.length === 0}>
            {label}
          </button>
        </div>
      </form>
    </Overlay>
  );
}
