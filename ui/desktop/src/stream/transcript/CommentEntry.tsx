// A review comment with its thread folded under it.

import type { EventView } from "../../model/types";
import type { TranscriptActions } from "./actions";
import { Entry } from "./Entry";
import { MarkdownText } from "./MarkdownText";
import { Chip, Fold } from "./parts";
import type { CommentRow } from "./rows";
import { dataOf, firstLine, textOf } from "./text";

export function CommentEntry({ row, actions }: { row: CommentRow; actions: TranscriptActions }) {
  const { event, replies, state, answering } = row;
  const text = event.text ?? "";
  const first = firstLine(text, "");
  return (
    <Entry
      label="Comment"
      mark={answering ? "live" : "ring"}
      className={row.inDetour ? "thread-entry in-detour" : "thread-entry"}
      events={[event.id]}
      at={event.wallMs}
    >
      <Fold
        summary={
          <>
            <strong>{event.author}</strong> on <Chip>{event.detail}</Chip> {first}
            {state ? ` · ${state}` : null}
          </>
        }
      >
        {text.trim() !== first && <MarkdownText text={text} />}
        {replies.map((reply) => (
          <Reply key={reply.id} reply={reply} />
        ))}
        {row.showInDiff && (
          <button type="button" className="link" onClick={() => actions.props().onShowComment?.(dataOf(event).anchor)}>
            Show in the diff
          </button>
        )}
      </Fold>
    </Entry>
  );
}

function Reply({ reply }: { reply: EventView }) {
  const data = dataOf(reply);
  const askedBy = textOf(data.askedBy);
  return (
    <div className={data.agent ? "reply agent" : "reply"}>
      {data.agent ? (
        <span className="reply-author">
          Agent {askedBy && <span className="tag">asked by {askedBy}</span>}
        </span>
      ) : (
        <strong className="reply-author">{reply.author}</strong>
      )}
      <MarkdownText text={reply.text} />
    </div>
  );
}
