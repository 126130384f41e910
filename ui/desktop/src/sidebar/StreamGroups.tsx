// The user's own streams, grouped by project; one group shows without a head.

import type { StreamSummary } from "../model/types";
import { anyAgentWorks, groupWaitLines, type StreamGroup, type Tag } from "./lists";
import { StreamRow, type RowFacts } from "./StreamRow";
import { WaitMark } from "./WaitMark";

export interface StreamGroupsProps {
  groups: readonly StreamGroup[];
  facts: RowFacts;
  openProject: string | null;
  folded: ReadonlySet<string>;
  onToggle(key: string): void;
  tagsOf(stream: StreamSummary): Tag[];
  onOpen(id: string): void;
  emptyNote: string | null;
}

export function StreamGroups({ groups, facts, openProject, folded, onToggle, tagsOf, onOpen, emptyNote }: StreamGroupsProps) {
  const rows = (streams: readonly StreamSummary[]) =>
    streams.map((s) => <StreamRow key={s.id} stream={s} facts={facts} tags={tagsOf(s)} inGroup onOpen={() => onOpen(s.id)} />);

  if (groups.length === 0) return emptyNote ? <p className="empty-note muted">{emptyNote}</p> : null;
  if (groups.length === 1) return <div className="group">{rows(groups[0].streams)}</div>;
  return (
    <>
      {groups.map((group) => {
        const isFolded = folded.has(group.key);
        const picked = group.key === openProject;
        return (
          <div key={group.key} className="group" role="group" aria-label={group.name}>
            <button
              type="button"
              className={picked ? "group-head picked" : "group-head"}
              title={picked ? group.name + ", the project open above" : undefined}
              aria-expanded={!isFolded}
              onClick={() => onToggle(group.key)}
            >
              <span className="arrow">{isFolded ? "▸" : "▾"}</span>
              <span className="label">{group.name}</span>
              {isFolded && <WaitMark lines={groupWaitLines(group.streams, facts.requests)} />}
              {isFolded && anyAgentWorks(group.streams, facts.lamp) && <span className="dot working" role="img" aria-label="An agent works here" />}
              <span className="count">{group.streams.length}</span>
            </button>
            {!isFolded && rows(group.streams)}
          </div>
        );
      })}
    </>
  );
}
