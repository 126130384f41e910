// The projects on this computer: switch to one, or forget it.

import { useState } from "react";

import type { AppModel } from "../model/app";
import { countOf } from "./lists";
import { ManageDialog } from "./ManageDialog";

export function ProjectsDialog({ model, onClose }: { model: AppModel; onClose(): void }) {
  const { nav } = model;
  const canForget = !!model.backend.forgetProject;
  const [asking, setAsking] = useState<string | null>(null);
  const [working, setWorking] = useState(false);

  const forget = async (id: string) => {
    setWorking(true);
    await nav.forgetProject(id);
    setWorking(false);
    setAsking(null);
  };

  return (
    <ManageDialog title="Projects on this machine" onClose={onClose}>
      <p className="note">
        Forgetting a project takes it and its checkouts off these lists, and its streams off the sidebar. Nothing is deleted: open a checkout of it
        again to bring it all back.
      </p>
      {nav.projects.length === 0 && <p className="note">No projects left. Add one by opening a checkout with Open….</p>}
      <ul className="manage-list">
        {nav.projects.map((project) => {
          const open = project.id === nav.project;
          const streams = nav.streams.filter((s) => s.project === project.id).length;
          const missing = project.workspaces.filter((w) => !w.exists).length;
          const line =
            (open ? "Open now · " : "") +
            countOf(project.workspaces.length, "checkout", "checkouts") +
            (missing > 0 ? ` (${missing} missing)` : "") +
            " · " +
            countOf(streams, "stream", "streams");
          return (
            <li key={project.id}>
              <div className="entry">
                <strong>{project.name}</strong>
                {project.remote && <code className="remote">{project.remote}</code>}
                <span className="muted">{line}</span>
              </div>
              {asking === project.id ? (
                <div className="warning" role="alert">
                  <p>
                    {`Forget ${project.name}? `}
                    {streams === 1 ? "Its stream leaves" : `Its ${streams} streams leave`}
                    {" the sidebar until you open a checkout of it again. Nothing is deleted."}
                  </p>
                  <button type="button" disabled={working} onClick={() => setAsking(null)}>
                    Keep it
                  </button>
                  <button type="button" className="danger" disabled={working} onClick={() => void forget(project.id)}>
                    Forget {project.name}
                  </button>
                </div>
              ) : (
                <div className="entry-actions">
                  {!open && project.workspaces.some((w) => w.exists) && (
                    <button
                      type="button"
                      disabled={working}
                      onClick={() => {
                        nav.pickProject(project.id);
                        onClose();
                      }}
                    >
                      Switch to
                    </button>
                  )}
                  {canForget && (
                    <button type="button" disabled={working} onClick={() => (streams > 0 ? setAsking(project.id) : void forget(project.id))}>
                      Forget
                    </button>
                  )}
                </div>
              )}
            </li>
          );
        })}
      </ul>
    </ManageDialog>
  );
}
