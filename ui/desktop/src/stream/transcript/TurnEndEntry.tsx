// The end of a turn: how it went, what it changed, and what can be done with it now.

import { AgentSignInCard } from "../../agents/AgentSignInCard";
import { openerOf, type TranscriptActions } from "./actions";
import { BackgroundLine } from "./BackgroundLine";
import { Entry } from "./Entry";
import type { TurnEndRow } from "./rows";
import { dataOf } from "./text";
import { WakeLine } from "./WakeLine";

export function TurnEndEntry({ row, actions }: { row: TurnEndRow; actions: TranscriptActions }) {
  const { event, outcome, ranBy, prompt, signIn } = row;
  const turn = event.turn ?? "";
  const data = dataOf(event);
  const skipped = Array.isArray(data.skipped) ? data.skipped.filter((path): path is string => typeof path === "string") : [];
  const props = actions.props;
  const sendAgain = props().onSendAgain;
  return (
    <Entry
      label={outcome.label}
      mark={outcome.mark}
      className={row.inDetour ? "turn-end in-detour" : "turn-end"}
      events={[event.id]}
      at={event.wallMs}
    >
      {signIn ? (
        <AgentSignInCard
          agent={signIn.agent}
          name={signIn.name}
          error={outcome.error!}
          open={openerOf(actions, signIn, ranBy)}
          sendAgain={sendAgain && prompt !== null ? () => sendAgain(prompt) : undefined}
        />
      ) : (
        <span className={outcome.error !== null ? "turn-error" : "turn-outcome"}>{outcome.text}</span>
      )}
      <div className="entry-actions">
        {row.showChanges && (
          <button type="button" className="link" onClick={() => props().onShowChanges?.(turn)}>
            Turn's changes
          </button>
        )}
        {row.commit && (
          <button type="button" className="link" title="Open the Git view to commit what changed" onClick={() => props().onCommit?.()}>
            Commit…
          </button>
        )}
        {row.undo && (
          <button
            type="button"
            className="link"
            title="Remove this turn from the stream and the agent's context, and put its file changes back"
            onClick={() => props().onUndo?.()}
          >
            Undo turn
          </button>
        )}
        {row.fold && (
          <button
            type="button"
            className="link"
            title="Fold this turn, and those after it that led nowhere, into one line with what they showed"
            onClick={() => props().onFold?.(turn)}
          >
            Fold as a detour…
          </button>
        )}
        {event.detail && <span className="note mono">{event.detail}</span>}
        {skipped.length > 0 && (
          <span className="info" title={"Not recorded in the snapshot: " + skipped.join(", ")}>
            ⓘ
          </span>
        )}
      </div>
      {row.wake && <WakeLine wake={row.wake} onToggle={() => actions.toggleWake(turn)} />}
      {row.background && <BackgroundLine activity={row.background} />}
    </Entry>
  );
}
