// The author's prompt: its text, who sent it and how, and what the agent was told first.

import type { TranscriptActions } from "./actions";
import { Entry } from "./Entry";
import { MarkdownText } from "./MarkdownText";
import { Fold, Withheld } from "./parts";
import type { PromptRow } from "./rows";
import { dataOf, textOf } from "./text";

export function PromptEntry({ row }: { row: PromptRow; actions: TranscriptActions }) {
  const { event } = row;
  const data = dataOf(event);
  const className = row.inDetour ? "in-detour" : undefined;
  if (event.reverted) {
    return (
      <Entry label="Undone" mark="quiet" className={className} turn={event.turn} events={[event.id]} at={event.wallMs}>
        <s className="undone" title="This turn was undone; the agent no longer knows about it">
          {event.text}
        </s>
      </Entry>
    );
  }
  const check = textOf(data.check);
  if (check !== null) {
    return (
      <Entry label="Check" className={join("check-prompt", className)} turn={event.turn} events={[event.id]} at={event.wallMs}>
        <Fold
          summary={
            <>
              <strong>{check}</strong> started by Quorvell on {event.author}'s machine
            </>
          }
        >
          <MarkdownText text={event.text} />
        </Fold>
      </Entry>
    );
  }
  const requestedBy = textOf(data.requestedBy);
  const via = textOf(data.via);
  const meta =
    (requestedBy !== null ? `${requestedBy}, through ${event.author}'s app` : event.author) +
    (via ? ` · in ${via}` : "") +
    (data.steered === true ? " · sent while the agent worked" : "") +
    (row.agent ? ` · ${row.agent}` : "");
  return (
    <Entry label={requestedBy !== null ? "Asked" : "Prompt"} className={join("prompt", className)} turn={event.turn} events={[event.id]} at={event.wallMs}>
      <MarkdownText text={event.text} className="prompt-text" />
      <div className="entry-meta">
        {meta} <Withheld shown={event.withheld} />
      </div>
      {event.context && (
        <Fold summary="What the agent was told first" className="prompt-context">
          <pre>{event.context}</pre>
        </Fold>
      )}
    </Entry>
  );
}

const join = (...names: (string | undefined)[]) => names.filter(Boolean).join(" ");
