// The CRAP layer's list of a module's or a type's functions, worst first, each
// with its score and coverage, and "old run" where the coverage was measured
// on another version of the code.

import { coverageText, scoreText, type FunctionCrap } from "./crap";

export type CrapList = { state: "loading" } | { state: "failed"; error: string } | { state: "ready"; functions: FunctionCrap[] };

export function CrapFunctions({ list }: { list: CrapList }) {
  return (
    <section className="arch-crap-functions" aria-label="CRAP scores">
      <h4>CRAP scores</h4>
      {list.state === "loading" && <p className="muted">Reading the coverage…</p>}
      {list.state === "failed" && (
        <p className="warning" role="alert">
          {list.error}
        </p>
      )}
      {list.state === "ready" && list.functions.length === 0 && <p className="muted">No function here has measured coverage.</p>}
      {list.state === "ready" && list.functions.length > 0 && (
        <ul>
          {list.functions.map((row) => (
            <li key={row.key} className={["arch-crap-function", row.tone].filter(Boolean).join(" ")}>
              <code>{row.name}</code> <span className="arch-crap-score">{"CRAP " + scoreText(row.score) + " · " + coverageText(row.coverage)}</span>
              {row.stale && <span className="muted arch-crap-old"> old run</span>}
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
