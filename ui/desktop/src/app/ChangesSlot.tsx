// The slot on the right of an open checkout: the changes panel, or the button that brings it back.

import { ChangesPanel } from "../git/ChangesPanel";
import type { AppModel } from "../model/app";
import { PanelBoundary } from "./PanelBoundary";
import { Resizer } from "./Resizer";

export function ChangesSlot({ model }: { model: AppModel }) {
  const { nav, stream, checkout, changesPanel, setChangesPanel, panels, errors } = model;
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
      <PanelBoundary name="changes panel" className="changes-panel" report={errors.setError} resetKeys={[checkout.status]}>
        <ChangesPanel model={model} onHide={() => setChangesPanel(false)} />
      </PanelBoundary>
    </>
  );
}
