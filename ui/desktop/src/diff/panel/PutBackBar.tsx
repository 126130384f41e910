// What was put back last, with its undo, or why it could not be.

import type { PutBacks } from "./usePutBacks";

export function PutBackBar({ putBacks }: { putBacks: PutBacks }) {
  const { done, note } = putBacks;
  return (
    <div className="put-back-bar">
      {note ? (
        <span>{note}</span>
      ) : (
        <>
          {done[done.length - 1].what}.{" "}
          <button type="button" className="link" onClick={() => void putBacks.undo()}>
            Undo
          </button>
          {done.length > 1 && <span className="muted"> {done.length - 1} more before it</span>}
        </>
      )}{" "}
      <button type="button" className="link" title="Keep what was put back, and hide this" onClick={putBacks.dismiss}>
        Dismiss
      </button>
    </div>
  );
}
