// One local stream in the sidebar: its lamp, title, branch, tags and time.

import type { PermissionRequest, StreamSummary } from "../model/types";
import { ActivityLamp } from "./ActivityLamp";
import { clockTime, lampOf, waitLines, type LampFacts, type Tag } from "./lists";
import { WaitMark } from "./WaitMark";
import { HideButton } from "./HideButton";

// What every row reads of the model.
export interface RowFacts {
  lamp: LampFacts;
  requests: readonly PermissionRequest[];
  // The project's name when a row should carry a project tag, else undefined.
  projectTag(project: string | null): string | undefined;
}

export interface StreamRowProps {
  stream: StreamSummary;
  facts: RowFacts;
  tags: readonly Tag[];
  inGroup: boolean;
  onOpen(): void;
  onHide?(): void;
}

export function StreamRow({ stream, facts, tags, inGroup, onOpen, onHide }: StreamRowProps) {
  const active = facts.lamp.selected === stream.id;
  const projectName = inGroup ? undefined : facts.projectTag(stream.project);
  return (
    <div className="stream-row">
      <button type="button" className={active ? "stream-item active" : "stream-item"} aria-current={active || undefined} onClick={onOpen}>
        <span className="row-head">
          <WaitMark lines={waitLines(stream, facts.requests)} />
          <ActivityLamp lamp={lampOf(stream, facts.lamp)} />
          <span className={stream.title ? "row-title" : "row-title untitled"}>{stream.title || "Untitled stream"}</span>
        </span>
        <span className="row-meta">
          {projectName && <span className="tag project-tag">{projectName}</span>}
          {stream.branch && <span className="chip branch">⎇ {stream.branch}</span>}
          {tags.map((tag) => (
            <span key={tag.text} className="tag" title={tag.title}>
              {tag.text}
            </span>
          ))}
          <span className="time">{clockTime(stream.updatedMs)}</span>
        </span>
      </button>
      {onHide && <HideButton title={stream.title} onHide={onHide} />}
    </div>
  );
}
