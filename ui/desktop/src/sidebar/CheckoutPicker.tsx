// The open project's checkouts, and the open checkout's git summary.

import { PickList } from "../app/PickList";
import { offersTab } from "../app/tabs";
import type { AppModel } from "../model/app";
import { shortPath } from "./lists";

const MANAGE = "__manage__";

export function CheckoutPicker({ model, onManage }: { model: AppModel; onManage(): void }) {
  const { nav, checkout } = model;
  const project = nav.projects.find((p) => p.id === nav.project);
  const status = checkout.status;
  const changed = status?.files.length ?? 0;
  const summary = status && (
    <>
      <span className="branch">⎇ {status.branch ?? "detached HEAD"}</span>
      {status.upstream && <span className="sync">{` ↑${status.ahead} ↓${status.behind}`}</span>}
      <span className={changed > 0 ? "dirty" : "clean"}>{changed > 0 ? `${changed} changed` : "clean"}</span>
    </>
  );
  return (
    <div className="checkout-picker">
      <PickList
        aria-label="Checkout"
        title="Checkout"
        value={nav.workspace ?? ""}
        onPick={(value) => {
          if (value === MANAGE) onManage();
          else if (value) nav.setWorkspace(value);
        }}
      >
        {nav.workspace === null && <option value="" disabled hidden />}
        {project?.workspaces.map((w) => (
          <option key={w.path} value={w.path} title={w.path} disabled={!w.exists}>
            {shortPath(w.path) + (w.exists ? "" : " (missing)")}
          </option>
        ))}
        <option value={MANAGE}>Manage checkouts…</option>
      </PickList>
      {summary ? (
        offersTab(model, "git") ? (
          <button type="button" className="git-summary" title="Open the Git view" onClick={() => nav.setTab("git")}>
            {summary}
          </button>
        ) : (
          // Without a Git view to open, the summary only tells.
          <span className="git-summary">{summary}</span>
        )
      ) : (
        // Its place is kept while git answers, so the lists below do not jump when it comes.
        nav.workspace !== null && (
          <span className="git-summary-waiting" aria-hidden="true">
            ⎇
          </span>
        )
      )}
    </div>
  );
}
