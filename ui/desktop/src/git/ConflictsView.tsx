// The branch log while an operation stops on conflicts: what is being applied,
// each conflicted file with its state and the sides to take, and the commits
// that wait.

import { plural } from "../stream/transcript/text";
import { conflictTag, nowHeading, othersWithoutConflicts, otherSide } from "./branchLog";
import { short7 } from "./commitArea";
import type { GitActs } from "./acts";
import type { StatusView } from "./types";

export interface ConflictsViewProps {
  status: StatusView;
  acts: GitActs | null;
  // Opens a file in the diff viewer's editor for the checkout; without it paths are plain text.
  onOpenFile?(path: string): void;
}

export function ConflictsView({ status, acts, onOpenFile }: ConflictsViewProps) {
  const info = status.operationInfo;
  const other = otherSide(status);
  const mine = info?.branch ?? "this branch";
  const others = othersWithoutConflicts(status);
  const take = acts?.change;
  return (
    <section className="conflicts-view" aria-label="Conflicts">
      <div className="git-entry now">
        <span className="tag">now</span> <strong>{nowHeading(status)}</strong>
      </div>
      {status.conflicts.length === 0 ? (
        <p className="muted">No conflict is left.</p>
      ) : (
        <ul className="git-files">
          {status.conflicts.map((conflict) => {
            const tag = conflictTag(conflict, status);
            return (
              <li key={conflict.path} className="tree-row git-row conflict">
                <span className="op op-U" title="conflict">
                  U
                </span>
                {onOpenFile ? (
                  <button type="button" className="file" title="Open it to edit the conflict" onClick={() => onOpenFile(conflict.path)}>
                    {conflict.path}
                  </button>
                ) : (
                  <span className="name">{conflict.path}</span>
                )}
                <span className={conflict.resolved ? "tag ok" : "tag warn"}>{tag}</span>
                {onOpenFile && (
                  <button type="button" title="Shows the file with its conflicts, to edit" onClick={() => onOpenFile(conflict.path)}>
                    Open
                  </button>
                )}
                {take && (
                  <>
                    <button
                      type="button"
                      disabled={acts.working}
                      title={`Use the file as ${mine} has it, whole`}
                      onClick={() => void take({ kind: "take-side", path: conflict.path, mine: true }, `Took mine for ${conflict.path}.`)}
                    >
                      Take mine
                    </button>
                    <button
                      type="button"
                      disabled={acts.working}
                      title={`Use the file as ${other} has it, whole`}
                      onClick={() => void take({ kind: "take-side", path: conflict.path, mine: false }, `Took ${other}’s for ${conflict.path}.`)}
                    >
                      Take {other}’s
                    </button>
                  </>
                )}
              </li>
            );
          })}
        </ul>
      )}
      {others > 0 && <p className="muted">{plural(others, "other file")} without conflicts.</p>}
      {info && info.pending.length > 0 && (
        <ul className="pending">
          {info.pending.map((commit) => (
            <li key={commit.sha} className="tree-row git-row">
              <span className="sha">{short7(commit.sha)}</span> <span className="subject">{commit.subject}</span> <span className="muted">waits</span>
            </li>
          ))}
        </ul>
      )}
      {status.operation === "rebase" && info?.other && (
        <div className="git-entry marker">
          <span className="chip">{info.other}</span> <span className="muted">the new base</span>
        </div>
      )}
    </section>
  );
}
