// The stream's branch and target, and where its checkout stands.

import type { ReactNode } from "react";
import { offersTab } from "../../app/tabs";
import type { AppModel } from "../../model/app";
import type { StreamSummary } from "../../model/types";
import { checkoutOffBranch } from "./askBlocked";

// "origin/main" reads "main": the remote's name says nothing here.
export const targetName = (target: string): string => (target.includes("/") ? target.slice(target.indexOf("/") + 1) : target);

// The stream's list entry carries its pending checkout as stored: {"path", "branch"},
// or the two values as an array. The folder is what the header names.
export function pendingFolder(checkout: string): string {
  try {
    const read: unknown = JSON.parse(checkout);
    const path = Array.isArray(read) ? read[0] : (read as { path?: unknown } | null)?.path;
    if (typeof path === "string") return path;
  } catch {
    // Not JSON: the text is shown as it is.
  }
  return checkout;
}

// Switches the open checkout to `branch`, where the backend can; null where it cannot.
export function branchSwitch(model: AppModel, branch: string | null): (() => void) | null {
  const { nav, backend, errors } = model;
  const workspace = nav.workspace;
  const { gitAction, workspaceState } = backend;
  if (!workspace || !branch || !gitAction) return null;
  return () =>
    void errors.guard(async () => {
      await gitAction(workspace, "switch", branch);
      if (workspaceState) nav.adoptWorkspace(await workspaceState(workspace), false);
    });
}

export function BranchLine({ model, stream, busy }: { model: AppModel; stream: StreamSummary; busy: boolean }) {
  const { nav, backend, dialogs } = model;
  const workspace = nav.workspace;
  const off = checkoutOffBranch(stream, { workspace, wsState: nav.wsState });
  const knownCheckout = (path: string) => nav.projects.some((project) => project.workspaces.some((w) => w.path === path && w.exists));
  const branch = stream.branch;
  const switchBranch = branchSwitch(model, branch);
  const openWhere = dialogs.openWhere;
  const opensGit = offersTab(model, "git");

  function openCheckout(path: string) {
    nav.setWorkspace(path);
    if (opensGit) nav.setTab("git");
  }

  let place: ReactNode = null;
  if (stream.checkout) {
    place = (
      <span className="tag" title="Its agent makes the checkout; the stream then works in it">
        {"checkout to be made in " + pendingFolder(stream.checkout)}
      </span>
    );
  } else if (stream.own && branch && !stream.branchGone && off !== undefined) {
    place = (
      <>
        <span className="tag warn">{"checkout is on " + (off ?? "a detached HEAD") + (switchBranch ? " ·" : "")}</span>
        {switchBranch && (
          <button type="button" className="link" disabled={busy} onClick={switchBranch}>
            {"Switch to " + branch}
          </button>
        )}
      </>
    );
  } else if (stream.own && stream.repo && stream.repo !== workspace) {
    const repo = stream.repo;
    place = (
      <>
        <span className="folder">{repo}</span>
        {knownCheckout(repo) && (
          <button type="button" className="link" title="Show that checkout's Git page and changes here" onClick={() => openCheckout(repo)}>
            Open that checkout
          </button>
        )}
      </>
    );
  } else if (stream.own && !stream.repo && !stream.landed && backend.startProject && openWhere) {
    place = (
      <>
        <span className="tag">no project yet ·</span>
        <button
          type="button"
          className="link"
          disabled={busy}
          title="The stream moves into a checkout, with its history, and follows its branch"
          onClick={() => openWhere({ stream: stream.id, mode: "create" })}
        >
          Work in a checkout…
        </button>
      </>
    );
  }

  if (!branch && !place) return null;
  return (
    <div className="branch-line" title={stream.repo ?? undefined}>
      {branch && <span className="chip branch">{branch}</span>}
      {branch && stream.target && (
        <>
          <span className="muted" aria-hidden="true">
            →
          </span>
          <span className="chip target" title={stream.target}>
            {targetName(stream.target)}
          </span>
        </>
      )}
      {place}
    </div>
  );
}
