// The line a running reading shows: its step, the end it reads, the folder and
// a bar of the whole reading.

import type { ReadProgress } from "./types";

export function ProgressLine({ progress }: { progress: ReadProgress | null }) {
  if (!progress) {
    return (
      <div className="arch-progress" role="status">
        <span>Reading the architecture…</span>
        <progress aria-label="Reading the architecture" />
      </div>
    );
  }
  const parts = ["Reading the " + progress.step];
  if (progress.end) parts.push("at the " + progress.end + " end");
  if (progress.total > 0) parts.push(progress.done + " of " + progress.total);
  return (
    <div className="arch-progress" role="status">
      <span>{parts.join(" · ")}</span>
      {progress.overall !== null ? (
        <progress aria-label="Reading the architecture" value={progress.overall} max={1} />
      ) : (
        <progress aria-label="Reading the architecture" />
      )}
      {progress.place && <span className="muted">{progress.place}</span>}
      {!!progress.skipped_total && <Skipped names={progress.skipped ?? []} total={progress.skipped_total} />}
    </div>
  );
}

// The files read as empty facts: too large, binary or made to exhaust the parser.
function Skipped({ names, total }: { names: string[]; total: number }) {
  const more = total - names.length;
  return (
    <span className="muted" aria-label="Files left unread">
      {"Left unread: " + names.join("; ") + (more > 0 ? " and " + more + " more" : "")}
    </span>
  );
}
