// Why a line the stream did not add reads as it does: the commit that last
// changed it in the version the branch grew from, and the streams behind it.

import { useEffect, useState } from "react";

import type { CommitView } from "../history/historyRows";
import { errorText } from "./loaders";
import { useHoldsCard } from "./holding";

export interface LineWhy {
  commit: CommitView | null;
  base: string;
  offline: boolean;
  asked: { stream: string; prompt: string; answer: string | null } | null;
}

// Asking about one line of the card's file, and where the card's links lead.
export interface AskWhy {
  ask(line: number, text: string): Promise<LineWhy>;
  openStream?(stream: string): void;
  history?(): void;
}

export const commitTime = (ms: number): string =>
  new Date(ms).toLocaleString(undefined, { day: "numeric", month: "short", year: "numeric", hour: "2-digit", minute: "2-digit", hour12: false });

type Shown = { state: "asking" } | { state: "failed"; error: string } | { state: "done"; why: LineWhy };

export function WhyLineCard({ ask, why, onClose }: { ask(): Promise<LineWhy>; why: AskWhy; onClose(): void }) {
  const [shown, setShown] = useState<Shown>({ state: "asking" });
  useHoldsCard();
  useEffect(() => {
    let live = true;
    ask().then(
      (reply) => live && setShown({ state: "done", why: reply }),
      (error: unknown) => live && setShown({ state: "failed", error: errorText(error) }),
    );
    return () => {
      live = false;
    };
    // Asked once per opening.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  return (
    <section className="why-line" role="region" aria-label="Why this line">
      <button type="button" className="link close" aria-label="Close" onClick={onClose}>
        ×
      </button>
      {shown.state === "asking" && <p className="muted">Looking it up…</p>}
      {shown.state === "failed" && <p className="patch-error">{shown.error}</p>}
      {shown.state === "done" && <Answer why={shown.why} links={why} />}
      {why.history && (
        <button type="button" className="link" onClick={why.history}>
          History of this file
        </button>
      )}
    </section>
  );
}

function Answer({ why, links }: { why: LineWhy; links: AskWhy }) {
  const { commit } = why;
  if (!commit) return <p>This line is not in the version the branch grew from ({why.base}): this stream brings it.</p>;
  return (
    <>
      <p>
        Last changed in <strong>{commit.subject}</strong>
      </p>
      <p className="muted">
        {commit.author} · {commitTime(commit.timeMs)} · <code title={commit.sha}>{commit.short}</code>
      </p>
      {commit.streams.length === 0 ? (
        <p className="muted">No stream is known for this commit.</p>
      ) : (
        <p>
          {commit.streams.map((stream) => (
            <button key={stream.id} type="button" className="link" disabled={!links.openStream} onClick={() => links.openStream?.(stream.id)}>
              ◆ {stream.title === "" ? "Untitled stream" : stream.title}
            </button>
          ))}
        </p>
      )}
      {why.asked && (
        <div className="why-asked">
          <p>Asked: {why.asked.prompt}</p>
          {why.asked.answer && (
            <details>
              <summary>What the agent answered</summary>
              <p>{why.asked.answer}</p>
            </details>
          )}
        </div>
      )}
      {why.offline && <p className="muted">The team server is not reachable, so only the streams on this computer were checked.</p>}
    </>
  );
}
