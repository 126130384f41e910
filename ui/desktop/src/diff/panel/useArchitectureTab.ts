// The panel's second tab, the architecture at the two ends of what it shows,
// for a stream's changes read from its snapshots. The tab chosen last is kept
// while the program runs.

import { useEffect, useMemo, useState } from "react";

import { architectureLoads } from "../../architecture/loads";
import { streamArchitecture, type StreamArchitecture } from "../../architecture/streamLoaders";
import { useArchitecture, type ArchitectureRead } from "../../architecture/useArchitecture";
import type { Backend } from "../../model/app";
import type { ChangesTarget } from "../../model/changes";

export type ViewTab = "code" | "architecture";

// The tab last chosen of a stream's diff, while the program runs.
let chosenTab: ViewTab = "code";
const NO_ARCHITECTURE = { view: () => Promise.reject(new Error("no architecture")) };

export interface ArchitectureTab {
  // Null where the changes have no architecture to show.
  arch: StreamArchitecture | null;
  // The architecture tab is the one shown.
  shown: boolean;
  // The diff's ends are known, so the reading can start.
  endsKnown: boolean;
  read: ArchitectureRead;
  choose(tab: ViewTab): void;
  // Pointing at the tab starts the reading ahead of the click.
  readAhead(): void;
}

export function useArchitectureTab(backend: Backend, target: ChangesTarget): ArchitectureTab {
  const lastStep = target.steps?.[target.steps.length - 1];
  const shownEnds = target.diff ? target.diff.from + ".." + target.diff.to : lastStep ? lastStep.diff.to : "";
  const arch = useMemo(
    () => (target.stream && !target.worktree && target.scope !== "open" ? streamArchitecture(backend, target.stream, target.scope, target.turn, shownEnds) : null),
    [backend, target.stream, target.worktree, target.scope, target.turn, shownEnds],
  );
  const [viewTab, setViewTab] = useState(chosenTab);
  const archShown = arch !== null && viewTab === "architecture";
  // The reading waits for the diff, whose ends are part of its key.
  const endsKnown = !!(target.diff || target.steps || target.error);
  const read = useArchitecture(arch?.key ?? "", arch?.loaders ?? NO_ARCHITECTURE, archShown && endsKnown);
  // Pointing at the tab before the diff's ends came keeps the wish, so the reading
  // starts when they come instead of waiting for the pointer to leave and return.
  // The wish is held for the target, as the reading's key changes when the ends come.
  const wishFor = `${target.stream} ${target.scope} ${target.turn}`;
  const [aheadFor, setAheadFor] = useState<string | null>(null);
  useEffect(() => {
    if (arch && endsKnown && aheadFor === wishFor) architectureLoads.start(arch.key, arch.loaders);
  }, [arch, endsKnown, aheadFor, wishFor]);

  return {
    arch,
    shown: archShown,
    endsKnown,
    read,
    choose: (tab) => {
      chosenTab = tab;
      setViewTab(tab);
    },
    readAhead: () => {
      if (!arch) return;
      if (endsKnown) architectureLoads.start(arch.key, arch.loaders);
      else setAheadFor(wishFor);
    },
  };
}
