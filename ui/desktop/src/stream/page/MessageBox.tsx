// The box at the bottom of the stream page: prompts, directions while the agent
// works, notes to the team, requests to a teammate's agent, and attachments.

import { useEffect, useRef, useState } from "react";
import type { ClipboardEvent, DragEvent, KeyboardEvent, ReactNode } from "react";
import type { Direction } from "../../model/app";
import type { AttachmentInput } from "../../model/types";
import { boxAttachment, readAttachments, sizeText } from "../attachments";
import type { BoxAttachment } from "../attachments";

export type RequestIntent = "question" | "feedback";

export interface WayOut {
  label: string;
  title?: string;
  disabled?: boolean;
  run(): unknown;
}

export interface MessageBoxProps {
  hasRepo: boolean;
  busy: boolean;
  // Each action is offered only when given.
  onAsk?(text: string, attachments: AttachmentInput[]): Promise<boolean>;
  onNote?(text: string): Promise<boolean>;
  onCancel?(): unknown;
  onFollowUp?(text: string, attachments: AttachmentInput[]): Promise<boolean>;
  queued: string[];
  onDropQueued?(): unknown;
  // Directions sent and not yet answered for; those that failed come back into the box.
  directions?: Direction[];
  onTakeBack?(): Direction[];
  // Why the agent does not answer for them yet, when it waits for the author.
  directionsNote?: string | null;
  onRequest?(intent: RequestIntent, text: string): Promise<boolean>;
  askBlocked: string | null;
  // What lifts the block, offered beside it, such as switching the checkout to the stream's branch.
  wayOut?: WayOut | null;
  clipboardFiles(): Promise<BoxAttachment[]>;
  // Replaces the placeholder, for boxes that stand outside a stream.
  hint?: string;
}

const REQUEST_ATTACHMENTS = "Requests to the author's agent cannot carry attachments; remove them first";
const NOTE_ATTACHMENTS = "Notes cannot carry attachments; ask the agent instead";

function placeholderOf(request: boolean, canAsk: boolean, blocked: boolean, busy: boolean): string {
  if (request) return "Ask the author's agent a question (Ctrl+Enter), give it feedback, or post a note to the team";
  if (canAsk && busy) return "Add directions while the agent works (Ctrl+Enter): it takes them into this turn, or right after it";
  if (canAsk) return "Ask the agent (Ctrl+Enter), or post a note. Paste or drop files to attach.";
  if (blocked) return "The agent cannot be asked from here now (see below); Post note posts what you write as a note";
  return "Post a note (Ctrl+Enter)";
}

const toInput = ({ name, mime, data }: BoxAttachment): AttachmentInput => ({ name, mime, data });
const shortQueued = (text: string) => (text.length > 60 ? text.slice(0, 60) + "…" : text);
const carriesFiles = (event: DragEvent) => Array.from(event.dataTransfer?.types ?? []).includes("Files");

// A line of texts the agent has not taken yet.
function Waiting({ label, lead, entries, children }: { label: string; lead: string; entries: string[]; children?: ReactNode }) {
  return (
    <div className="queued" role="group" aria-label={label}>
      <span className="muted">{lead}</span>
      {entries.map((entry, at) => (
        <span key={at} className="chip" title={entry}>
          {shortQueued(entry)}
        </span>
      ))}
      {children}
    </div>
  );
}

export function MessageBox(props: MessageBoxProps) {
  const { hasRepo, busy, queued, askBlocked, wayOut, hint, directions = [], onTakeBack, directionsNote } = props;
  const [text, setText] = useState("");
  const [attachments, setAttachments] = useState<BoxAttachment[]>([]);
  const [readError, setReadError] = useState<string | null>(null);
  const [dragging, setDragging] = useState(false);
  // Ctrl+Enter while the author's own agent cannot be asked: the text stays, and the reason stands out.
  const [refused, setRefused] = useState(false);
  const picker = useRef<HTMLInputElement>(null);
  // A second Ctrl+Enter while the first send is on its way must not send the text twice.
  const sending = useRef(false);

  const request = props.onRequest !== undefined;
  const canAsk = hasRepo && askBlocked === null && props.onAsk !== undefined;
  // A prompt never becomes a note unless the author picks Post note.
  const blocked = !request && hasRepo && askBlocked !== null;
  useEffect(() => {
    if (askBlocked === null) setRefused(false);
  }, [askBlocked]);
  const blank = text.trim() === "";
  const hasFiles = attachments.length > 0;

  async function send(task: () => Promise<boolean>, clearFiles: boolean) {
    if (sending.current) return;
    sending.current = true;
    try {
      if (await task()) {
        setText("");
        if (clearFiles) setAttachments([]);
      }
    } finally {
      sending.current = false;
    }
  }

  const ask = () => {
    const onAsk = props.onAsk;
    if (blank || busy || !onAsk) return;
    return send(() => onAsk(text, attachments.map(toInput)), true);
  };
  // Directions leave the box at once and show on their way; the box is free for the next.
  const followUp = () => {
    const onFollowUp = props.onFollowUp;
    if (blank || !onFollowUp) return;
    void onFollowUp(text, attachments.map(toInput));
    setText("");
    setAttachments([]);
  };

  const failed = directions.some((d) => d.failed);
  useEffect(() => {
    if (!failed || !onTakeBack) return;
    const back = onTakeBack();
    setText((now) => [...back.map((d) => d.text), now].filter((part) => part !== "").join("\n\n"));
    setAttachments((now) => [...back.flatMap((d) => d.attachments.map(boxAttachment)), ...now]);
  }, [failed, onTakeBack]);
  const onTheWay = directions.filter((d) => !d.failed).map((d) => d.text);
  const note = () => {
    const onNote = props.onNote;
    if (blank || hasFiles || !onNote) return;
    return send(() => onNote(text), false);
  };
  const postRequest = (intent: RequestIntent) => {
    const onRequest = props.onRequest;
    if (blank || hasFiles || !onRequest) return;
    return send(() => onRequest(intent, text), false);
  };

  function onKeyDown(event: KeyboardEvent<HTMLTextAreaElement>) {
    if (event.key !== "Enter" || !(event.ctrlKey || event.metaKey)) return;
    event.preventDefault();
    if (request) postRequest("question");
    else if (canAsk && busy) followUp();
    else if (canAsk) ask();
    else if (blocked) setRefused(!blank);
    else note();
  }

  // All files of one drop or paste are added, or none of them.
  async function add(files: File[] | Promise<BoxAttachment[]>) {
    try {
      const read = Array.isArray(files) ? await readAttachments(files) : await files;
      setReadError(null);
      if (read.length > 0) setAttachments((list) => [...list, ...read]);
    } catch (error) {
      setReadError(error instanceof Error ? error.message : String(error));
    }
  }

  function onPaste(event: ClipboardEvent<HTMLTextAreaElement>) {
    if (!canAsk) return;
    const files = Array.from(event.clipboardData?.files ?? []);
    if (files.length > 0) {
      event.preventDefault();
      void add(files);
    } else if ((event.clipboardData?.getData("text/plain") ?? "") === "") {
      // The web view hands over no files copied in other programs; the program reads them.
      event.preventDefault();
      void add(props.clipboardFiles());
    }
  }

  const dragHandlers = canAsk
    ? {
        onDragOver(event: DragEvent<HTMLFormElement>) {
          if (!carriesFiles(event)) return;
          event.preventDefault();
          setDragging(true);
        },
        onDragLeave(event: DragEvent<HTMLFormElement>) {
          if (!event.currentTarget.contains(event.relatedTarget as Node | null)) setDragging(false);
        },
        onDrop(event: DragEvent<HTMLFormElement>) {
          setDragging(false);
          const files = Array.from(event.dataTransfer?.files ?? []);
          if (files.length === 0) return;
          event.preventDefault();
          void add(files);
        },
      }
    : {};

  function onPicked() {
    const input = picker.current;
    const files = Array.from(input?.files ?? []);
    if (input) input.value = "";
    if (files.length > 0) void add(files);
  }

  return (
    <form className={"composer" + (dragging && canAsk ? " dragging" : "")} onSubmit={(event) => event.preventDefault()} {...dragHandlers}>
      {onTheWay.length > 0 && <Waiting label="On the way to the agent" lead={directionsNote ?? "Sending to the agent:"} entries={onTheWay} />}
      {queued.length > 0 && (
        <Waiting label="Waiting for the agent" lead="After this turn the agent gets:" entries={queued}>
          {props.onDropQueued && (
            <button type="button" className="link" onClick={() => props.onDropQueued?.()}>
              Take back
            </button>
          )}
        </Waiting>
      )}
      <textarea
        aria-label="Message"
        rows={3}
        value={text}
        placeholder={hint ?? placeholderOf(request, canAsk, blocked, busy)}
        onChange={(event) => setText(event.target.value)}
        onKeyDown={onKeyDown}
        onPaste={onPaste}
      />
      {hasFiles && (
        <div className="attachments">
          {attachments.map((file, at) => (
            <span key={at} className="chip attachment">
              <span className="attachment-name">{file.name}</span>
              <span className="muted">{sizeText(file.size)}</span>
              <button
                type="button"
                className="chip-remove"
                aria-label={"Remove " + file.name}
                onClick={() => setAttachments((list) => list.filter((_, index) => index !== at))}
              >
                ×
              </button>
            </span>
          ))}
        </div>
      )}
      {readError && (
        <p className="composer-error" role="alert">
          {readError}
        </p>
      )}
      <div className="composer-actions">
        {request ? (
          <>
            <button
              type="button"
              className="primary"
              disabled={blank || hasFiles}
              title={hasFiles ? REQUEST_ATTACHMENTS : "The agent answers on the author's machine without changing anything"}
              onClick={() => postRequest("question")}
            >
              Ask the agent
            </button>
            <button
              type="button"
              disabled={blank || hasFiles}
              title={hasFiles ? REQUEST_ATTACHMENTS : "The author decides whether the agent acts on it"}
              onClick={() => postRequest("feedback")}
            >
              Give feedback
            </button>
          </>
        ) : canAsk ? (
          <>
            {busy ? (
              <>
                {props.onFollowUp && (
                  <button
                    type="button"
                    className="primary"
                    disabled={blank}
                    title="The agent takes it into the turn it is working on, or starts on it right after"
                    onClick={followUp}
                  >
                    Send to the agent
                  </button>
                )}
                {props.onCancel && (
                  <button type="button" className="danger" onClick={() => props.onCancel?.()}>
                    Stop agent
                  </button>
                )}
              </>
            ) : (
              <button type="button" className="primary" disabled={blank} onClick={ask}>
                Ask agent
              </button>
            )}
            <button type="button" onClick={() => picker.current?.click()}>
              Attach…
            </button>
            <input ref={picker} type="file" multiple hidden onChange={onPicked} />
          </>
        ) : (
          blocked && (
            <>
              <span className={refused ? "composer-blocked warn" : "composer-blocked muted"} role={refused ? "alert" : undefined}>
                {refused ? "Not sent: " + askBlocked : askBlocked}
              </span>
              {wayOut && (
                <button type="button" className="primary" title={wayOut.title} disabled={wayOut.disabled} onClick={() => wayOut.run()}>
                  {wayOut.label}
                </button>
              )}
            </>
          )
        )}
        <span className="composer-gap" />
        {props.onNote && (
          <button type="button" disabled={blank || hasFiles} title={hasFiles ? NOTE_ATTACHMENTS : undefined} onClick={note}>
            Post note
          </button>
        )}
      </div>
    </form>
  );
}
