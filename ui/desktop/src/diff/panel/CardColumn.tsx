// The column of file cards, of which those near the view are drawn and the rest
// stand in as spacers; and the tag on a step's card of what became of its file.

import { memo, useContext } from "react";

import { ScrollingBox } from "../column";
import type { Entry, Part } from "../entries";
import { FileCard, shortStepTitle } from "../FileCard";
import { sameProps } from "../stable";
import { stepTitle } from "../StepRail";
import { TurnClock } from "../turnClock";
import type { PanelState } from "./usePanel";

// A card is drawn again only when what it shows changed.
const ShownCard = memo(FileCard, sameProps);

export function CardColumn({ panel }: { panel: PanelState }) {
  const { column } = panel;
  const { shown } = panel.list;
  return (
    <div ref={panel.cards} className="card-column">
      <ScrollingBox.Provider value={panel.scroller}>
        {column.pieces(panel.keptDrawn).map((piece) => {
          if ("spacer" in piece) return <div key={"spacer " + piece.at} className="card-spacer" style={{ height: piece.spacer }} />;
          const index = piece.index;
          const entry = shown[index];
          return (
            <div key={entry.key} className="card-slot" data-slot={panel.slotOf(entry, index)} ref={column.measure(panel.slotOf(entry, index))}>
              <ShownCard {...panel.cardProps(entry, index)} fate={entry.fate ? <FateTag entry={entry} parts={panel.parts} onReveal={panel.revealOf(entry)} /> : null} />
            </div>
          );
        })}
      </ScrollingBox.Provider>
    </div>
  );
}

function FateTag({ entry, parts, onReveal }: { entry: Entry; parts: readonly Part[]; onReveal(key: string): void }) {
  const fate = entry.fate;
  const crowded = useContext(TurnClock);
  if (!fate) return null;
  if (fate.state === "lands")
    return (
      <span className="tag" title="What lands has this file as this step left it">
        lands as left
      </span>
    );
  if (fate.state === "later") {
    const later = parts.find((part) => part.step?.key === fate.later);
    const laterEntry = later?.entries.find((e) => e.file.path === entry.file.path);
    return (
      <button
        type="button"
        className="tag link"
        title="A later step changed this file again: go to its change there"
        onClick={(event) => {
          event.stopPropagation();
          if (laterEntry) onReveal(laterEntry.key);
        }}
      >
        changed later{later?.step ? ": " + shortStepTitle(stepTitle(later.step, crowded)) : ""}
      </button>
    );
  }
  return (
    <span className="tag" title="What lands has this file otherwise, or not at all, and no later step changed it: it is not committed yet, or was changed outside the stream">
      not in what lands
    </span>
  );
}
