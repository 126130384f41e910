// Says what the list's picks narrow the cards to, with the way back to all files.

import { useContext } from "react";

import { plural } from "../../stream/transcript/text";
import { TOP_PART, type Entry, type Part } from "../entries";
import { stepTitle } from "../StepRail";
import { TurnClock, type Crowded } from "../turnClock";

export function PickedBar({ picks, parts, entries, onShowAll }: { picks: ReadonlySet<string>; parts: readonly Part[]; entries: readonly Entry[]; onShowAll(): void }) {
  const crowded = useContext(TurnClock);
  return (
    <div className="picked-bar">
      Showing only {pickedText(picks, parts, entries, crowded)}{" "}
      <button type="button" className="link" onClick={onShowAll}>
        Show all files
      </button>
    </div>
  );
}

function pickedText(picks: ReadonlySet<string>, parts: readonly Part[], entries: readonly Entry[], crowded: Crowded): string {
  const files = entries.filter((entry) => picks.has(entry.key));
  const steps = parts.filter((part) => part.step && picks.has(part.key));
  const repos = parts.filter((part) => !part.step && picks.has(part.key));
  if (picks.size === 1) {
    if (files[0]) return files[0].file.path;
    if (steps[0]) {
      const s = steps[0].step!;
      if (s.kind === "commit") return "commit " + s.key.slice(0, 7);
      if (s.key === "before") return "what was committed before the first turn";
      return (s.kind === "turn" ? "the turn at " : "the edit at ") + stepTitle(s, crowded).replace(/^(Turn|Edited) at /, "");
    }
    if (repos[0]) return repos[0].key === TOP_PART ? "the top level" : "submodule " + repos[0].submodule!.path;
  }
  return [
    files.length ? plural(files.length, "file") : null,
    steps.length ? plural(steps.length, "step") : null,
    repos.length ? plural(repos.length, "repository", "repositories") : null,
  ]
    .filter(Boolean)
    .join(" and ");
}
