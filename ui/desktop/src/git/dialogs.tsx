// The branch log's dialogs: taking commits from another branch, copying a
// commit to another branch, and rewording a commit.

import { useEffect, useState } from "react";

import type { Backend } from "../model/app";
import { plural } from "../stream/transcript/text";
import type { GitActs } from "./acts";
import { timeText } from "./branchLog";
import { targetNameOf } from "./facts";
import { errorWithout } from "./IgnoreDialog";
import { DialogActions, GitDialog } from "./parts";
import type { CommitView, LastCommitView, OtherBranchView, StatusView } from "./types";

// The branches another branch's commits can come from: all but this one and its upstream.
export const otherBranches = (status: StatusView) => status.branches.filter((branch) => !branch.current && branch.name !== status.branch && branch.name !== status.upstream).map((branch) => branch.name);

const fileName = (path: string) => path.slice(path.lastIndexOf("/") + 1);

export function conflictsTag(paths: readonly string[]): { text: string; title: string } | null {
  if (paths.length === 0) return null;
  return { text: "conflicts in " + (paths.length === 1 ? fileName(paths[0]) : plural(paths.length, "file")), title: "You resolve it after: " + paths.join(", ") };
}

// The checked commits in the order they are applied: oldest first, whatever order they were checked in.
export const pickOrder = (view: OtherBranchView, checked: ReadonlySet<string>) =>
  view.commits
    .map((pick) => pick.commit.sha)
    .filter((sha) => checked.has(sha))
    .reverse();

type Read = { state: "reading"; branch: string } | { state: "failed"; branch: string; error: string } | { state: "read"; view: OtherBranchView };

export interface TakeDialogProps {
  status: StatusView;
  backend: Backend;
  acts: GitActs;
  onClose(): void;
}

export function TakeDialog({ status, backend, acts, onClose }: TakeDialogProps) {
  const branches = otherBranches(status);
  const [read, setRead] = useState<Read | null>(null);
  const [checked, setChecked] = useState<ReadonlySet<string>>(new Set());
  const here = status.branch ?? "this checkout";

  const pick = (branch: string) => {
    setChecked(new Set());
    setRead({ state: "reading", branch });
    backend.gitOtherBranch!(status.workspace, branch).then(
      (view: OtherBranchView) => setRead((was) => (was?.state === "reading" && was.branch === branch ? { state: "read", view } : was)),
      (error: unknown) => setRead((was) => (was?.state === "reading" && was.branch === branch ? { state: "failed", branch, error: errorWithout(error) } : was)),
    );
  };
  const chosen = read?.state === "read" ? read.view.branch : (read?.branch ?? null);
  const run = async (change: Parameters<NonNullable<GitActs["change"]>>[0], what: string) => {
    if ((await acts.change!(change, what)) !== null) onClose();
  };

  return (
    <GitDialog label="Take from another branch" onClose={onClose} className="take-dialog">
      {branches.length === 0 ? (
        <p className="muted">There is no other branch.</p>
      ) : (
        <label className="picker">
          From{" "}
          <select aria-label="From" size={Math.min(8, branches.length + 1)} value={chosen ?? ""} onChange={(event) => pick(event.currentTarget.value)}>
            {branches.map((name) => (
              <option key={name} value={name}>
                {name}
              </option>
            ))}
          </select>
        </label>
      )}
      {read?.state === "reading" && <p className="muted">Reading {read.branch}…</p>}
      {read?.state === "failed" && <p className="patch-error">{read.error}</p>}
      {read?.state === "read" && read.view.commits.length === 0 && (
        <p className="muted">
          {here} has everything {read.view.branch} has.
        </p>
      )}
      {read?.state === "read" && read.view.commits.length > 0 && (
        <>
          <ul className="picks">
            {read.view.commits.map(({ commit, conflicts }) => {
              const tag = conflictsTag(conflicts);
              return (
                <li key={commit.sha} className="tree-row git-row">
                  <input
                    type="checkbox"
                    aria-label={"Take " + commit.short}
                    checked={checked.has(commit.sha)}
                    onChange={(event) => {
                      const next = new Set(checked);
                      if (event.currentTarget.checked) next.add(commit.sha);
                      else next.delete(commit.sha);
                      setChecked(next);
                    }}
                  />
                  <span className="sha">{commit.short}</span>
                  <span className="subject">{commit.subject}</span>
                  {tag && (
                    <span className="tag warn" title={tag.title}>
                      {tag.text}
                    </span>
                  )}
                  <span className="muted">{timeText(commit.committedMs || commit.timeMs)}</span>
                </li>
              );
            })}
          </ul>
          {read.view.more && <p className="muted">Only its newest {read.view.commits.length} commits are listed.</p>}
        </>
      )}
      <DialogActions
        label={checked.size === 0 ? "Cherry-pick" : "Cherry-pick " + plural(checked.size, "commit")}
        disabled={read?.state !== "read" || checked.size === 0 || acts.working}
        onCancel={onClose}
        onRun={() => read?.state === "read" && void run({ kind: "cherry-pick", commits: pickOrder(read.view, checked) }, `Cherry-picked ${plural(checked.size, "commit")}.`)}
      >
        {read?.state === "read" && read.view.commits.length > 0 && (
          <button
            type="button"
            disabled={acts.working}
            title={
              read.view.mergeConflicts.length > 0
                ? `Conflicts in ${read.view.mergeConflicts.join(", ")}: you resolve them after`
                : `Brings every commit of ${read.view.branch} into ${here}`
            }
            onClick={() => void run({ kind: "merge", branch: read.view.branch }, `Merged ${read.view.branch}.`)}
          >
            Merge the whole branch
          </button>
        )}
      </DialogActions>
    </GitDialog>
  );
}

const NEW_BRANCH = "\0new";

export const copiedText = (short: string, branch: string, made: string | null) => `Copied ${short} to ${branch}${made ? " as " + made.slice(0, 7) : ""}.`;

export function CopyDialog({ status, commit, acts, onClose }: { status: StatusView; commit: CommitView; acts: GitActs; onClose(): void }) {
  const locals = status.branches.filter((branch) => !branch.remote && !branch.current && branch.name !== status.branch).map((branch) => branch.name);
  const [to, setTo] = useState(locals[0] ?? NEW_BRANCH);
  const [name, setName] = useState("");
  const starts = status.branches.filter((branch) => !branch.current).map((branch) => branch.name);
  const preset = status.target && starts.includes(status.target) ? status.target : status.target && starts.includes(targetNameOf(status.target)) ? targetNameOf(status.target) : (starts[0] ?? "");
  const [from, setFrom] = useState(preset);
  const fresh = to === NEW_BRANCH;
  const branch = fresh ? name.trim() : to;
  return (
    <GitDialog label={`Copy ${commit.short} to another branch`} onClose={onClose}>
      <p>“{commit.subject}”. This checkout stays on its branch.</p>
      <label>
        To{" "}
        <select aria-label="To" value={to} onChange={(event) => setTo(event.currentTarget.value)}>
          {locals.map((local) => (
            <option key={local} value={local}>
              {local}
            </option>
          ))}
          <option value={NEW_BRANCH}>A new branch…</option>
        </select>
      </label>
      {fresh && (
        <div className="new-branch">
          <input type="text" aria-label="Branch name" placeholder="branch-name" value={name} onChange={(event) => setName(event.currentTarget.value)} /> from{" "}
          <select aria-label="Start it from" value={from} onChange={(event) => setFrom(event.currentTarget.value)}>
            {starts.map((start) => (
              <option key={start} value={start}>
                {start}
              </option>
            ))}
          </select>
        </div>
      )}
      <DialogActions
        label="Copy"
        disabled={branch === "" || (fresh && from === "") || acts.working}
        onCancel={onClose}
        onRun={async () => {
          const done = await acts.change!({ kind: "copy-to-branch", commit: commit.sha, branch, from: fresh ? from : null }, (d) => copiedText(commit.short, branch, d.made ?? null));
          if (done !== null) onClose();
        }}
      />
    </GitDialog>
  );
}

export function RewordDialog({ status, commit, last, backend, acts, onClose }: { status: StatusView; commit: CommitView; last: LastCommitView | null; backend: Backend; acts: GitActs; onClose(): void }) {
  const known = last?.sha === commit.sha ? last.message : null;
  const [message, setMessage] = useState<string | null>(known);
  const [saving, setSaving] = useState(false);
  useEffect(() => {
    if (known !== null) return;
    let live = true;
    const read: Promise<LastCommitView | null> = backend.gitCommitView ? backend.gitCommitView(status.workspace, commit.sha) : Promise.resolve(null);
    read.then(
      (view: LastCommitView | null) => live && setMessage(view?.message ?? commit.subject),
      () => live && setMessage(commit.subject),
    );
    return () => {
      live = false;
    };
  }, [backend, status.workspace, commit, known]);
  return (
    <GitDialog label={"Reword " + commit.short} onClose={onClose}>
      <textarea aria-label="Commit message" rows={6} value={message ?? ""} disabled={message === null} onChange={(event) => setMessage(event.currentTarget.value)} />
      <DialogActions
        label="Save the message"
        disabled={saving || acts.working || (message ?? "").trim() === ""}
        onCancel={onClose}
        onRun={async () => {
          setSaving(true);
          const done = await acts.change!({ kind: "reword", commit: commit.sha, message: message!.trim() }, `Reworded ${commit.short}.`);
          setSaving(false);
          if (done !== null) onClose();
        }}
      />
    </GitDialog>
  );
}
