// The slot on the right of an open checkout: the changes panel, or the button that brings it back.

import type { AppModel } from "../model/app";
import { Resizer } from "./Resizer";

interface ChangedFile {
  path: string;
  staged: string | null;
  unstaged: string | null;
}

// git's own two-letter status, a blank for the side without a change.
const side = (mark: string | null) => (!mark || mark === "." ? " " : mark[0]);
const stateMark = (staged: string | null, unstaged: string | null) => side(staged) + side(unstaged);

export function ChangesSlot({ model }: { model: AppModel }) {
  const { nav, stream, checkout, changesPanel, setChangesPanel, panels } = model;
  if (nav.workspace === null || stream.unplaced) return null;
  const changed = checkout.status?.files.length ?? 0;

  if (!changesPanel) {
    return (
      <div className="changes-slot">
        <button type="button" className="changes-toggle small" title="Show changed files" onClick={() => setChangesPanel(true)}>
          Changes{changed > 0 && ` (${changed})`}
        </button>
      </div>
    );
  }
  return (
    <>
      <Resizer panels={panels} panel="changes" className="resizer changes-resizer" label="Resize the changes panel" />
      <aside className="changes-panel" aria-label="Changes">
        <header>
          <h2>Changes{changed > 0 && ` (${changed})`}</h2>
          <button type="button" className="icon" title="Hide changed files" aria-label="Hide changed files" onClick={() => setChangesPanel(false)}>
            ×
          </button>
        </header>
        {changed === 0 ? (
          <p className="muted changes-clean">Nothing changed in the checkout.</p>
        ) : (
          <ul className="changes-files">
            {(checkout.status?.files ?? []).map((file) => {
              const { path, staged, unstaged } = file as ChangedFile;
              return (
                <li key={path} title={path}>
                  <span className="change-state">{stateMark(staged, unstaged)}</span>
                  <span className="change-path">{path}</span>
                </li>
              );
            })}
          </ul>
        )}
      </aside>
    </>
  );
}
