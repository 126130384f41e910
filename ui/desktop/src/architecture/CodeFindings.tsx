// What the code of a change does that its build files do not say: the uses of
// undeclared modules, those reached only through another module, and the code
// judgement's findings, each with its place.

import { findingKey, placeText, plural } from "./texts";
import type { CodeView, View } from "./types";

export function CodeFindings({ code, view }: { code: CodeView; view: View }) {
  const names = new Map(view.modules.map((module) => [module.id, module.name]));
  const name = (id: string) => names.get(id) ?? id;
  const undeclared = code.undeclared.filter((use) => use.change !== "removed");
  const indirect = (code.indirect ?? []).filter((use) => use.change !== "removed");
  const findings = code.findings.filter((finding) => finding.status !== "resolved");
  return (
    <section className="code-findings" aria-label="Code findings">
      <h3>{undeclared.length + indirect.length + findings.length === 0 ? "The code uses only what the build files declare." : "What the code does"}</h3>
      <ul>
        {undeclared.map((use) => (
          <li key={"u:" + use.from + ">" + use.to} className={use.change}>
            {name(use.from) + " uses " + name(use.to) + " without declaring it (" + plural(use.uses, "use") + ")"}
            {use.change === "added" && <span className="arch-status new">new</span>} <code className="arch-place">{placeText(use.at)}</code>
          </li>
        ))}
        {indirect.map((use) => (
          <li key={"i:" + use.from + ">" + use.to} className={use.change}>
            {name(use.from) + " uses " + name(use.to) + ", which only " + name(use.via) + " declares (" + plural(use.uses, "use") + ")"} <code className="arch-place">{placeText(use.at)}</code>
          </li>
        ))}
        {findings.map((finding, at) => (
          <li key={findingKey(finding, at)} className={finding.status}>
            {finding.message} {finding.at && <code className="arch-place">{placeText(finding.at)}</code>}
          </li>
        ))}
      </ul>
    </section>
  );
}
