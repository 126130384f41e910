// A stream on the team server that is not on this computer yet; clicking follows it.

import type { RemoteStream } from "../model/types";
import { clockTime } from "./lists";
import type { RowFacts } from "./StreamRow";
import { WaitMark } from "./WaitMark";
import { HideButton } from "./HideButton";

export interface TeamRowProps {
  stream: RemoteStream;
  facts: RowFacts;
  tag: string;
  // Without it the row only tells of the stream: this program cannot follow it.
  onFollow?(): void;
  onHide?(): void;
}

export function TeamRow({ stream, facts, tag, onFollow, onHide }: TeamRowProps) {
  const projectName = facts.projectTag(stream.project);
  const body = (
    <>
      <span className="row-head">
        <WaitMark lines={stream.review === "needs_you" ? ["Waits for your review"] : []} />
        <span className={stream.title ? "row-title" : "row-title untitled"}>{stream.title || "Untitled stream"}</span>
      </span>
      <span className="row-meta">
        {projectName && <span className="tag project-tag">{projectName}</span>}
        <span className="tag">{tag}</span>
        <span className="owner">by {stream.ownerHandle || "someone"}</span>
        <span className="time">{clockTime(stream.updatedMs)}</span>
      </span>
    </>
  );
  return (
    <div className="stream-row">
      {onFollow ? (
        <button type="button" className="stream-item remote" title="Open it; it then syncs here" onClick={onFollow}>
          {body}
        </button>
      ) : (
        <div className="stream-item remote">{body}</div>
      )}
      {onHide && <HideButton title={stream.title} onHide={onHide} />}
    </div>
  );
}
