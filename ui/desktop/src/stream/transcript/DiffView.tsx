// One file's change as removed and added lines; long new files are cut.

import { diffLines } from "./text";

export function DiffView({ path, oldText, newText }: { path: string; oldText: string | null | undefined; newText: string | null | undefined }) {
  const diff = diffLines(oldText, newText);
  return (
    <div className="diff">
      <div className="diff-path">
        <code>{path}</code>
        {diff.isNew ? " (new file)" : null}
      </div>
      <div className="diff-lines">
        {diff.removed.map((line, at) => (
          <div key={"-" + at} className="del-line">
            -{line}
          </div>
        ))}
        {diff.added.map((line, at) => (
          <div key={"+" + at} className="add-line">
            +{line}
          </div>
        ))}
      </div>
      {diff.more > 0 && <div className="diff-more muted">… {diff.more} more lines</div>}
    </div>
  );
}
