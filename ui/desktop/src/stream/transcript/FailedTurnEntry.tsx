// A turn that failed before it was recorded: its error, kept at the end of the
// transcript until a turn of the stream starts or the author dismisses it.

import type { TranscriptActions } from "./actions";
import { Entry } from "./Entry";
import type { FailedRow } from "./rows";

export function FailedTurnEntry({ row, actions }: { row: FailedRow; actions: TranscriptActions }) {
  return (
    <Entry label="Failed" mark="fail" className="turn-failed" at={row.atMs}>
      <span className="turn-error">{row.error}</span>
      <div className="entry-actions">
        <button type="button" className="link" onClick={() => actions.props().onDismissFailure?.()}>
          Dismiss
        </button>
      </div>
    </Entry>
  );
}
