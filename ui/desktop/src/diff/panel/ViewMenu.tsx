// The head's menu of how the changes are shown: colours, folders, folding every
// file, and the keys.

import type { PanelState } from "./usePanel";

export function ViewMenu({ panel }: { panel: PanelState }) {
  const { menu, setMenu, look, target, files, parts } = panel;
  return (
    <span className="diff-menu">
      <button type="button" className="icon" aria-label="View options" aria-expanded={menu} onClick={() => setMenu(!menu)}>
        ⋯
      </button>
      {menu && (
        <div className="menu" role="menu">
          <label>
            <input type="checkbox" checked={look.colours} onChange={(event) => look.setColours(event.currentTarget.checked)} />{" "}
            Colour the code
          </label>
          {!target.steps && (files.length > 1 || parts.length > 1) && (
            <label>
              <input type="checkbox" checked={look.inFolders} onChange={(event) => look.setInFolders(event.currentTarget.checked)} />{" "}
              Show files in folders
            </label>
          )}
          <button type="button" role="menuitem" onClick={() => (panel.foldShown(() => true), setMenu(false))}>
            Expand all
          </button>
          <button type="button" role="menuitem" onClick={() => (panel.foldShown(() => false), setMenu(false))}>
            Collapse all
          </button>
          <button
            type="button"
            role="menuitem"
            title="Fold the files you have viewed and open the others, as when reading"
            onClick={() => (panel.foldShown((entry) => !panel.isViewed(entry)), setMenu(false))}
          >
            Collapse viewed
          </button>
          <p className="muted keys">
            Keys: v viewed, on to the next · n next file · p previous · Ctrl+F find · Esc clears the find, then what is picked, then closes
            {panel.edit && " · e edits the file; in its editor Ctrl+S saves and Esc cancels"}
          </p>
        </div>
      )}
    </span>
  );
}
