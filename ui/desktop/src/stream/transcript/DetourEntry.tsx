// The one line that stands for turns folded into a detour.

import { detourByline } from "../turns";
import type { TranscriptActions } from "./actions";
import { Entry } from "./Entry";
import type { DetourRow } from "./rows";

export function DetourEntry({ row, actions }: { row: DetourRow; actions: TranscriptActions }) {
  const { detour, open } = row;
  const count = detour.turns.length;
  const lead = detour.check ? "" : count === 1 ? "A turn folded: " : `${count} turns folded: `;
  const props = actions.props;
  return (
    <Entry label="Detour" mark="quiet" className="detour" turn={detour.turns[0]} at={row.at}>
      <span>
        {lead}
        {detour.lesson} · {detourByline(detour)}
        {detour.redoneBy !== null ? " · done again cleanly" : null}
      </span>
      <div className="entry-actions">
        <button type="button" className="link" aria-expanded={open} onClick={() => actions.toggleDetour(detour.id)}>
          {open ? "Hide the detour" : "Show the detour"}
        </button>
        {row.unfold && (
          <button
            type="button"
            className="link"
            title="Show these turns in the stream again, and tell new agent sessions about them"
            onClick={() => props().onUnfold?.(detour)}
          >
            Unfold
          </button>
        )}
        {row.relabel && (
          <button type="button" className="link" onClick={() => props().onRelabel?.(detour)}>
            Change the line…
          </button>
        )}
        {row.redo && (
          <button
            type="button"
            className="link"
            title="Undo these turns and do the request again in a new session, told what they showed"
            onClick={() => props().onRedo?.(detour)}
          >
            Redo cleanly…
          </button>
        )}
      </div>
    </Entry>
  );
}
