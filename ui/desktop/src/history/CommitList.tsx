// The History tab's commits, newest first, under month headings, with a run of
// one stream's commits folded into one row when wanted.

import { useState } from "react";

import { commitDate, groupAuthors, groupDates, historyRows, type CommitView, type StreamRef } from "./historyRows";

export interface CommitListProps {
  commits: CommitView[];
  grouped: boolean;
  onOpen(stream: StreamRef): void;
}

export function CommitList({ commits, grouped, onOpen }: CommitListProps) {
  const rows = historyRows(commits, grouped);
  return (
    <ol className="history-commits">
      {rows.map((row) => {
        if (row.kind === "month")
          return (
            <li key={row.key} className="history-month">
              {row.label}
            </li>
          );
        if (row.kind === "commit") return <CommitRow key={row.commit.sha} commit={row.commit} onOpen={onOpen} badges />;
        return <GroupRow key={"group:" + row.commits[0].sha} stream={row.stream} commits={row.commits} onOpen={onOpen} />;
      })}
    </ol>
  );
}

function CommitRow({ commit, onOpen, badges }: { commit: CommitView; onOpen(stream: StreamRef): void; badges: boolean }) {
  const date = commitDate(commit);
  return (
    <li className="history-commit">
      <code className="sha" title={commit.sha}>
        {commit.short}
      </code>
      <span className="subject">{commit.subject}</span>
      <span className="muted">
        {commit.author}
        {" · "}
        <span title={date.title}>{date.text}</span>
      </span>
      {badges &&
        commit.streams.map((stream) => (
          <button key={stream.id} type="button" className="tag stream-badge" onClick={() => onOpen(stream)}>
            {"◆ " + (stream.title || "Untitled stream")}
          </button>
        ))}
    </li>
  );
}

function GroupRow({ stream, commits, onOpen }: { stream: StreamRef; commits: CommitView[]; onOpen(stream: StreamRef): void }) {
  const [open, setOpen] = useState(false);
  return (
    <li className="history-group">
      <div className="history-group-line">
        <button type="button" className="link" aria-expanded={open} onClick={() => setOpen(!open)}>
          {(open ? "▾ " : "▸ ") + "◆ " + (stream.title || "Untitled stream")}
        </button>
        <span className="muted">{commits.length + " commits · " + groupAuthors(commits) + " · " + groupDates(commits)}</span>
        <button type="button" className="link" onClick={() => onOpen(stream)}>
          Open stream
        </button>
      </div>
      {open && (
        <ol className="history-group-commits">
          {commits.map((commit) => (
            <CommitRow key={commit.sha} commit={commit} onOpen={onOpen} badges={false} />
          ))}
        </ol>
      )}
    </li>
  );
}
