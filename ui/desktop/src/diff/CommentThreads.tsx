// Comment threads under the rows of a file card, and the form that writes a
// comment or a reply.

import { useState, type KeyboardEvent } from "react";

import { MarkdownText } from "../stream/transcript/MarkdownText";
import { clockTime } from "../stream/transcript/text";
import type { Asking } from "./asking";
import type { AnchorView, CommentPlace, Thread } from "./comments";
import { resolvedLine } from "./comments";
import { useHoldsCard } from "./holding";

// What a card can do with comments; every action loads the stream's events again and says whether it worked.
export interface CardComments {
  threads: Thread[];
  // Comment id -> how the agent's answer stands, for the comments it is asked about now.
  asking: Record<string, Asking>;
  me: string;
  // Where a new comment is made; null when the shown changes have no stream.
  place: CommentPlace | null;
  add?(anchor: AnchorView, body: string, ask: boolean): Promise<boolean>;
  edit?(id: string, body: string): Promise<boolean>;
  remove?(id: string): Promise<boolean>;
  resolve?(id: string, resolved: boolean): Promise<boolean>;
  reply?(parent: string, body: string, ask: boolean): Promise<boolean>;
  ask?(comment: string): Promise<boolean>;
}

export function CommentForm(props: {
  submit: string;
  ask?: string;
  placeholder?: string;
  initial?: string;
  onSubmit(body: string, ask: boolean): Promise<boolean>;
  onCancel(): void;
}) {
  const [text, setText] = useState(props.initial ?? "");
  const [sending, setSending] = useState(false);
  useHoldsCard();
  const blank = text.trim() === "";
  const send = async (ask: boolean) => {
    if (blank || sending) return;
    setSending(true);
    const ok = await props.onSubmit(text, ask);
    setSending(false);
    if (ok) props.onCancel();
  };
  const keys = (event: KeyboardEvent) => {
    if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      void send(false);
    } else if (event.key === "Escape") {
      event.stopPropagation();
      props.onCancel();
    }
  };
  return (
    <div className="comment-form">
      <textarea
        rows={3}
        autoFocus
        aria-label={props.submit}
        placeholder={props.placeholder ?? "Comment for the agent and the team (Ctrl+Enter)"}
        value={text}
        onChange={(event) => setText(event.target.value)}
        onKeyDown={keys}
      />
      <button type="button" onClick={props.onCancel}>
        Cancel
      </button>
      {props.ask && (
        <button type="button" title="The agent answers in this thread, briefly, on the author's machine" disabled={blank || sending} onClick={() => void send(true)}>
          {props.ask}
        </button>
      )}
      <button type="button" className="primary" disabled={blank || sending} onClick={() => void send(false)}>
        {props.submit}
      </button>
    </div>
  );
}

export function ThreadView({ thread, comments }: { thread: Thread; comments: CardComments }) {
  const { comment, replies } = thread;
  const [form, setForm] = useState<"edit" | "reply" | null>(null);
  const own = comment.author === comments.me;
  const asked = comments.asking[comment.id];
  const when = clockTime(comment.createdMs);
  if (comment.resolvedBy !== null) {
    return (
      <div className="comment-thread resolved">
        <strong>{comment.author}</strong> {resolvedLine(comment.body)}
        {replies.length > 0 && <span className="muted"> {replies.length} {replies.length === 1 ? "reply" : "replies"}</span>}
        <span className="tag">resolved by {comment.resolvedBy}</span>
        {comments.resolve && (
          <button type="button" className="link" onClick={() => void comments.resolve!(comment.id, false)}>
            Reopen
          </button>
        )}
      </div>
    );
  }
  return (
    <div className="comment-thread">
      <div className="comment-card">
        <strong>{comment.author}</strong> <span className="muted">{when}{comment.edited ? " · edited" : ""}</span>
        {own && comments.edit && (
          <button type="button" className="link" onClick={() => setForm("edit")}>
            Edit
          </button>
        )}
        {own && comments.remove && (
          <button type="button" className="link" onClick={() => void comments.remove!(comment.id)}>
            Delete
          </button>
        )}
        {comments.resolve && (
          <button type="button" className="link" onClick={() => void comments.resolve!(comment.id, true)}>
            Resolve
          </button>
        )}
        {form === "edit" ? (
          <CommentForm submit="Save" initial={comment.body} onSubmit={(body) => comments.edit!(comment.id, body)} onCancel={() => setForm(null)} />
        ) : (
          <MarkdownText text={comment.body} />
        )}
      </div>
      {replies.map((reply) => (
        <div key={reply.id} className={reply.agent ? "comment-reply agent" : "comment-reply"}>
          {reply.agent ? (
            <span>
              Agent {reply.askedBy && <span className="tag">asked by {reply.askedBy}</span>}
            </span>
          ) : (
            <strong>{reply.author}</strong>
          )}{" "}
          <span className="muted">{clockTime(reply.createdMs)}</span>
          <MarkdownText text={reply.body} />
        </div>
      ))}
      {asked && (
        <div className="comment-reply agent live" role="status" aria-label="The agent's answer">
          <span>Agent</span> <span className="muted">{asked.status}</span>
          {asked.text !== "" && <MarkdownText text={asked.text} />}
        </div>
      )}
      {form === "reply" ? (
        <CommentForm
          submit="Reply"
          ask={comments.ask ? "Ask the agent" : undefined}
          placeholder="Reply to the thread, or ask the agent a question about it"
          onSubmit={(body, ask) => comments.reply!(comment.id, body, ask)}
          onCancel={() => setForm(null)}
        />
      ) : (
        <p className="thread-links">
          {comments.reply && (
            <button type="button" className="link" onClick={() => setForm("reply")}>
              Reply
            </button>
          )}
          {replies.length === 0 && !asked && comments.ask && (
            <button type="button" className="link" onClick={() => void comments.ask!(comment.id)}>
              Ask the agent about this
            </button>
          )}
        </p>
      )}
    </div>
  );
}
