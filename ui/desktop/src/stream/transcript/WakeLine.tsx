// Under a turn's end: the background commands whose end woke the agent, and what it did then.

import type { WakeLine as Wake } from "./rows";
import { MarkdownText } from "./MarkdownText";

export function WakeLine({ wake, onToggle }: { wake: Wake; onToggle(): void }) {
  const { run, open } = wake;
  const [first, ...rest] = run.commands;
  return (
    <div className="wake-line">
      <div>
        {first !== undefined && <code title={run.commands.join("\n")}>{first}</code>}
        {rest.length > 0 ? ` and ${rest.length} more` : ""} ended in the background · woke the agent
        {run.woke.length > 1 ? ` ${run.woke.length} times` : ""}
      </div>
      {run.outcome && <MarkdownText text={run.outcome} />}
      {run.quiet.length > 0 && (
        <button type="button" className="link" aria-expanded={open} onClick={onToggle}>
          {open ? "Hide what the agent did" : "Show what the agent did"}
        </button>
      )}
    </div>
  );
}
