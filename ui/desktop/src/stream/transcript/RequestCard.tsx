// A teammate's question or feedback for the author's agent.

import type { TranscriptActions } from "./actions";
import { Entry } from "./Entry";
import { MarkdownText } from "./MarkdownText";
import type { RequestRow } from "./rows";
import { dataOf, textOf } from "./text";

export function RequestCard({ row, actions }: { row: RequestRow; actions: TranscriptActions }) {
  const { event } = row;
  const data = dataOf(event);
  const feedback = data.intent === "feedback";
  const state = textOf(data.state) ?? "";
  const id = textOf(data.requestId);
  const stateText = state === "pending" ? (feedback ? "waiting for the author" : "waiting for the agent") : state;
  return (
    <Entry label={feedback ? "Feedback" : "Question"} mark="buoy" className={row.inDetour ? "in-detour" : undefined} events={[event.id]} at={event.wallMs}>
      <div className={state ? `request-card ${state}` : "request-card"}>
        <div className="entry-meta">
          <strong>{event.author}</strong> {feedback ? "for the agent" : "asks the agent"} · {stateText}
        </div>
        <MarkdownText text={event.text} />
        {state === "pending" && row.actions && id && (
          <div className="entry-actions">
            <button type="button" className="primary" onClick={() => actions.props().requests?.onSend(id)}>
              Send to the agent
            </button>
            <button type="button" onClick={() => actions.props().requests?.onDecline(id)}>
              Decline
            </button>
          </div>
        )}
      </div>
    </Entry>
  );
}
