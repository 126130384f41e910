// Finding in the changes: the box, whole words, only the matching lines, folding
// every card shown, the count of hits with the moves between them, and Rename.

import { renameable } from "../find";
import type { PanelState } from "./usePanel";

export function FindBar({ panel }: { panel: PanelState }) {
  const { find, totalHits } = panel;
  return (
    <div className="find-bar" role="search">
      <input
        ref={panel.findBox}
        type="search"
        placeholder="Find in the changes (Ctrl+F)"
        aria-label="Find in the changes (Ctrl+F)"
        value={find.typed}
        onChange={(event) => panel.typeFind(event.currentTarget.value)}
        onKeyDown={(event) => {
          if (event.key !== "Enter") return;
          panel.findEnter(event.shiftKey);
        }}
      />
      <label title="Not as part of a longer name">
        <input type="checkbox" checked={find.wholeWord} onChange={(event) => find.setWholeWord(event.currentTarget.checked)} /> Whole word
      </label>
      <label title="Show only the lines around what is found">
        <input type="checkbox" checked={find.narrow} onChange={(event) => find.setNarrow(event.currentTarget.checked)} /> Only matching
      </label>
      {panel.list.shown.length > 0 &&
        (panel.someFolded ? (
          <button type="button" className="link" title="Open every file shown" onClick={() => panel.foldShown(() => true)}>
            Expand all
          </button>
        ) : (
          <button type="button" className="link" title="Fold every file shown" onClick={() => panel.foldShown(() => false)}>
            Collapse all
          </button>
        ))}
      {find.pattern && (
        <>
          <span className="muted">{totalHits === 0 ? "No matches" : `${find.hit < 0 ? 0 : find.hit + 1} of ${totalHits}`}</span>
          <button type="button" className="icon" title="Previous match (Shift+Enter)" aria-label="Previous match (Shift+Enter)" onClick={() => panel.moveHit(-1)}>
            ▲
          </button>
          <button type="button" className="icon" title="Next match (Enter)" aria-label="Next match (Enter)" onClick={() => panel.moveHit(1)}>
            ▼
          </button>
          {panel.edit && !panel.renaming && renameable(find.sought) && (
            <button
              type="button"
              className="link"
              title="Rename it on the lines of the change's files that hold it, as they are in your checkout"
              onClick={() => panel.setRenaming(renameable(find.sought))}
            >
              Rename…
            </button>
          )}
        </>
      )}
    </div>
  );
}
