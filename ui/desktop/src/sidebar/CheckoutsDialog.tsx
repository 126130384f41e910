// The checkouts of the open project: switch to one, or forget some.

import { useState } from "react";

import type { AppModel } from "../model/app";
import { countOf, dayAndTime } from "./lists";
import { ManageDialog } from "./ManageDialog";

export function CheckoutsDialog({ model, onClose }: { model: AppModel; onClose(): void }) {
  const { nav } = model;
  const canForget = !!model.backend.forgetWorkspace;
  const [asking, setAsking] = useState<string[] | null>(null);
  const [working, setWorking] = useState(false);
  const project = nav.projects.find((p) => p.id === nav.project);
  if (!project) return null;

  const all = project.workspaces;
  const projectStreams = nav.streams.filter((s) => s.project === project.id).length;
  const missing = all.filter((w) => !w.exists).map((w) => w.path);

  const forget = async (paths: string[]) => {
    setWorking(true);
    const done = await nav.forgetWorkspaces(paths);
    setWorking(false);
    setAsking(null);
    if (done && paths.length === all.length) onClose();
  };
  // Forgetting the last checkout takes the project, so it asks first when the project has streams.
  const ask = (paths: string[]) => (paths.length === all.length && projectStreams > 0 ? setAsking(paths) : void forget(paths));

  return (
    <ManageDialog title={"Checkouts of " + project.name} onClose={onClose}>
      <p className="note">
        Forgetting a checkout takes it off this list. Its files stay where they are, its streams can go on in another checkout, and opening the
        folder again brings it back.
      </p>
      {asking && (
        <div className="warning" role="alert">
          <p>
            {`That is the last checkout of ${project.name}. Forgetting it also takes ${project.name} off the project list, and its ${countOf(projectStreams, "stream", "streams")} off the sidebar, until you open a checkout of it again. Nothing is deleted.`}
          </p>
          <button type="button" disabled={working} onClick={() => setAsking(null)}>
            Keep it
          </button>
          <button type="button" className="danger" disabled={working} onClick={() => void forget(asking)}>
            Forget {project.name}
          </button>
        </div>
      )}
      <ul className="manage-list">
        {all.map((w) => {
          const open = w.path === nav.workspace;
          const streams = nav.streams.filter((s) => s.repo === w.path).length;
          const when = open ? "Open now" : w.exists ? "Last used " + dayAndTime(w.lastUsedMs) : "The folder is gone";
          return (
            <li key={w.path}>
              <div className="entry">
                <code>{w.path}</code>
                <span className="muted">{when + " · " + countOf(streams, "stream", "streams")}</span>
              </div>
              <div className="entry-actions">
                {w.exists && !open && (
                  <button
                    type="button"
                    disabled={working}
                    onClick={() => {
                      nav.setWorkspace(w.path);
                      onClose();
                    }}
                  >
                    Switch to
                  </button>
                )}
                {canForget && (
                  <button type="button" disabled={working} onClick={() => ask([w.path])}>
                    Forget
                  </button>
                )}
              </div>
            </li>
          );
        })}
      </ul>
      {canForget && missing.length > 0 && (
        <button type="button" disabled={working} onClick={() => ask(missing)}>
          Forget the missing ones ({missing.length})
        </button>
      )}
    </ManageDialog>
  );
}
