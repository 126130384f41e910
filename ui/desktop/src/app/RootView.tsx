// The window's layout: activity bar, sidebar, main area, changes slot and dialogs,
// over the application model built from the backend.

import type { CSSProperties } from "react";

import type { Backend } from "../model/app";
import { isWebBackend } from "../model/kind";
import { useAppModel } from "../model/useAppModel";
import { DiffViewer } from "../diff/DiffViewer";
import { Sidebar } from "../sidebar/Sidebar";
import { ChangesSlot } from "./ChangesSlot";
import { DialogHost } from "./DialogHost";
import { MainArea } from "./MainArea";
import { PanelBoundary } from "./PanelBoundary";
import { Resizer } from "./Resizer";
import { views } from "./views";
import { WelcomePage } from "./WelcomePage";

export function RootView({ backend }: { backend: Backend }) {
  const model = useAppModel(backend, views);
  const { nav, stream, panels, changesPanel, showActivity, errors, account } = model;
  // A team server's page shows nothing of its streams before someone signs in;
  // the desktop program never shows the welcome.
  if (isWebBackend(backend) && !account.accountKnown) return <div className="welcome" />;
  if (isWebBackend(backend) && account.account === null) return <WelcomePage model={model} />;
  const withChanges = changesPanel && nav.workspace !== null && !stream.unplaced;
  const style = {
    "--sidebar-width": `${panels.sidebarShown}px`,
    "--changes-width": `${panels.changesShown}px`,
    "--main-min": "480px",
  } as CSSProperties;

  return (
    <div className={withChanges ? "shell with-changes" : "shell"} style={style} aria-busy={showActivity}>
      {showActivity && (
        <div className="activity-bar">
          <progress aria-label="Working" />
        </div>
      )}
      <PanelBoundary name="sidebar" className="sidebar" report={errors.setError}>
        <Sidebar model={model} />
      </PanelBoundary>
      <Resizer panels={panels} panel="sidebar" className="resizer" label="Resize the sidebar" />
      <MainArea model={model} />
      <ChangesSlot model={model} />
      <PanelBoundary name="diff" className="diff-crashed" report={errors.setError} resetKeys={[model.changes.changes]} onClose={model.changes.close}>
        <DiffViewer model={model} />
      </PanelBoundary>
      <PanelBoundary name="dialog" className="dialog-crashed" report={errors.setError} resetKeys={[model.dialogs, model.newStream.open, model.permissions.pending]} onClose={() => undefined}>
        <DialogHost model={model} />
      </PanelBoundary>
    </div>
  );
}
