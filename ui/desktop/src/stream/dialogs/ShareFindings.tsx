// What a stream keeps on this computer because it looks like it holds a secret.

import type { ShareFinding } from "../../model/types";

export function ShareFindings({ findings }: { findings: ShareFinding[] | null }) {
  if (!findings || findings.length === 0) return null;
  return (
    <section className="share-findings">
      <h3>Kept on this machine</h3>
      <ul>
        {findings.map((finding, at) => (
          <li key={finding.event + at}>
            {finding.what} <span className="muted">{"in " + finding.kind.replaceAll("_", " ")}</span> <code>{finding.sample}</code>
          </li>
        ))}
      </ul>
    </section>
  );
}
