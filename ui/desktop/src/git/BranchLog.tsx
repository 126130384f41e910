// The Git tab's timeline: what is set aside, the uncommitted work with the
// commit form, the branch's own commits newest first with the upstream marker
// among them, and the target marker at the end. While an operation stops on
// conflicts it shows the conflicts view instead.

import { useRef, useState, type RefObject } from "react";

import type { Backend } from "../model/app";
import { offersOf, type GitActs, type Offers } from "./acts";
import { fullTime, logOf, showsUpstream, squashDraft, stashText, targetText, timeText, upstreamText, type LogCommit } from "./branchLog";
import { CommitArea, type CommitAreaHandle } from "./CommitArea";
import { canChangeLast, wordOf } from "./commitArea";
import { ConflictsView } from "./ConflictsView";
import { CopyDialog, RewordDialog } from "./dialogs";
import { resolvingOf, statusFacts } from "./facts";
import { errorWithout } from "./IgnoreDialog";
import { ConfirmDialog, DotsMenu, Lines, typing, type Confirm, type MenuItem } from "./parts";
import type { BranchCommitsView, CommitFileView, CommitView, LastCommitView, StatusView, SubmoduleBranchView } from "./types";

export interface BranchLogProps {
  status: StatusView;
  branchCommits: BranchCommitsView | null;
  lastCommit: LastCommitView | null;
  submoduleBranches: readonly SubmoduleBranchView[];
  // Reads (`git_commit_view`, `new_files`, the ignore rules), and by its methods which reads are offered.
  backend: Backend;
  // The tab's action controller; an action is offered only when it has its method.
  acts: GitActs | null;
  // The stream the tab's git work belongs to: its own commits carry no badge.
  gitStream: { id: string; title: string } | null;
  // What the next-step card does; the markers then leave out their own button for it.
  does: "pull" | "rebase" | "push" | null;
  onError(text: string): void;
  // Any key press or input in the log's text fields.
  onTyping(): void;
  // Opens a file in the diff viewer's editor for the checkout; `submodule` is its repository, or null for the top.
  onOpenFile(path: string, submodule: string | null): void;
  onOpenStream(id: string): void;
  onRefresh(): void;
  // Opens the tab's new-branch form from one of the branch's commits.
  onNewBranchFrom?(commit: string): void;
  // Lets the tab start the commit form, as the next step's "Write the message" does.
  commitArea?: RefObject<CommitAreaHandle | null>;
  // Whether some change is checked in the commit area.
  onChecked?(some: boolean): void;
}

type Dialog = { kind: "copy" | "reword"; commit: CommitView } | null;

export function BranchLog(props: BranchLogProps) {
  const { status, branchCommits, lastCommit, submoduleBranches, backend, acts, gitStream, does, onError, onTyping, onOpenFile, onOpenStream, onRefresh, onNewBranchFrom, onChecked } = props;
  const offers = offersOf(backend, acts);
  const working = acts?.working ?? false;
  const [dialog, setDialog] = useState<Dialog>(null);
  const [confirm, setConfirm] = useState<Confirm | null>(null);
  const [squashing, setSquashing] = useState<string | null>(null);
  const own = useRef<CommitAreaHandle>(null);
  const area = props.commitArea ?? own;

  if (resolvingOf(status)) return <ConflictsView status={status} acts={acts} onOpenFile={(path) => onOpenFile(path, null)} />;

  const log = logOf(status, branchCommits);
  const unpushed = submoduleBranches.filter((sub) => sub.branch !== null && !sub.pushed).map((sub) => sub.path);
  const target = branchCommits?.target ?? status.target;
  const changeable = offers.amend && canChangeLast(status, branchCommits, lastCommit);
  const oldestFirst = branchCommits?.commits ?? [];

  const menuOf = (row: LogCommit, at: number): MenuItem[] => {
    const { commit } = row;
    const items: MenuItem[] = [];
    if (at === 0 && changeable) items.push({ label: "Change files or message…", run: () => area.current?.changeLast() });
    else if (offers.change) items.push({ label: "Reword…", run: () => setDialog({ kind: "reword", commit }) });
    const older = log.commits[at + 1]?.commit;
    const change = acts?.change;
    if (change && older)
      items.push({
        label: "Squash into the one before",
        title: `Folds it into ${older.short}, which keeps its message`,
        run: () => void change({ kind: "fold", commit: commit.sha }, `Squashed ${commit.short} into the one before.`),
      });
    if (change) {
      items.push({
        label: "Revert",
        apart: true,
        title: "A new commit that takes this one's change back",
        run: () => void change({ kind: "revert", commit: commit.sha }, `Reverted ${commit.short}.`),
      });
      items.push({ label: "Copy to another branch…", run: () => setDialog({ kind: "copy", commit }) });
    }
    if (change && onNewBranchFrom && offers.action) items.push({ label: "New branch from here…", run: () => onNewBranchFrom(commit.sha) });
    if (navigator.clipboard) items.push({ label: "Copy id", doneLabel: "Copied", apart: true, run: () => navigator.clipboard.writeText(commit.sha).catch((error: unknown) => onError(errorWithout(error))) });
    if (change)
      items.push({
        label: "Drop",
        danger: true,
        apart: !navigator.clipboard,
        title: "Takes the commit out of the branch; Undo brings it back",
        run: () => void change({ kind: "drop", commit: commit.sha }, `Dropped ${commit.short}.`),
      });
    return items;
  };

  const upstream = showsUpstream(status) ? <UpstreamMarker status={status} unpushed={unpushed} acts={acts} offers={offers} does={does} /> : null;

  return (
    <div className="branch-log">
      {status.stashes.map((stash) => (
        <StashEntry key={stash.id} stash={stash} acts={acts} onConfirm={setConfirm} />
      ))}
      <CommitArea ref={area} status={status} branchCommits={branchCommits} lastCommit={lastCommit} backend={backend} acts={acts} onTyping={onTyping} onOpenFile={onOpenFile} onRefresh={onRefresh} onChecked={onChecked} />
      <ol className="git-commits" aria-label="The branch's commits">
        {log.commits.map((row, at) => (
          <li key={row.commit.sha}>
            {at === log.upstreamAt && upstream}
            <CommitRow
              row={row}
              status={status}
              last={lastCommit}
              backend={backend}
              offers={offers}
              gitStream={gitStream}
              menu={menuOf(row, at)}
              working={working}
              onOpenStream={onOpenStream}
            />
          </li>
        ))}
        {log.upstreamAt === log.commits.length && upstream && <li>{upstream}</li>}
      </ol>
      {target !== null && (
        <TargetMarker
          status={status}
          target={target}
          count={oldestFirst.length}
          unpushed={unpushed}
          acts={acts}
          offers={offers}
          does={does}
          onSquash={() => setSquashing(squashDraft(oldestFirst))}
        />
      )}
      {squashing !== null && target !== null && acts?.squash && (
        <form
          className="squash-form"
          onSubmit={async (event) => {
            event.preventDefault();
            if (await acts.squash!(target, squashing, oldestFirst.length)) setSquashing(null);
          }}
        >
          <textarea
            aria-label="Message of the squashed commit"
            rows={6}
            value={squashing}
            {...typing(onTyping, setSquashing)}
          />
          <p className="muted">The streams behind them stay linked.</p>
          <div className="actions">
            <button type="button" onClick={() => setSquashing(null)}>
              Cancel
            </button>
            <button type="submit" className="primary" disabled={working || squashing.trim() === ""}>
              Squash {oldestFirst.length} commits
            </button>
          </div>
        </form>
      )}
      {dialog?.kind === "copy" && acts && <CopyDialog status={status} commit={dialog.commit} acts={acts} onClose={() => setDialog(null)} />}
      {dialog?.kind === "reword" && acts && <RewordDialog status={status} commit={dialog.commit} last={lastCommit} backend={backend} acts={acts} onClose={() => setDialog(null)} />}
      {confirm && <ConfirmDialog confirm={confirm} working={working} onClose={() => setConfirm(null)} />}
    </div>
  );
}

function StashEntry({ stash, acts, onConfirm }: { stash: StatusView["stashes"][number]; acts: GitActs | null; onConfirm(confirm: Confirm): void }) {
  const change = acts?.change;
  const text = stashText(stash);
  const items: MenuItem[] = change
    ? [
        {
          label: "Bring back and keep",
          title: "Puts the changes back and keeps them set aside too (git stash apply)",
          run: () => void change({ kind: "unstash", id: stash.id, keep: true }, "Brought the changes back; they stay set aside too."),
        },
        {
          label: "Delete…",
          danger: true,
          run: () =>
            onConfirm({
              title: "Delete the set-aside changes?",
              text: "They are gone for good.",
              button: "Delete",
              run: async () => (await change({ kind: "drop-stash", id: stash.id }, "Deleted what was set aside.")) !== null,
            }),
        },
      ]
    : [];
  return (
    <div className="git-entry stash">
      <span className="time muted">{timeText(stash.timeMs)}</span>
      <strong>Set aside</strong>
      {text && <span className="muted"> {text}</span>}
      {change && (
        <button
          type="button"
          disabled={acts.working}
          title="Puts the changes back into the checkout (git stash pop)"
          onClick={() => void change({ kind: "unstash", id: stash.id, keep: false }, "Brought the changes back.")}
        >
          Bring back
        </button>
      )}
      <DotsMenu label="More for what is set aside" items={items} disabled={acts?.working} />
    </div>
  );
}

type Files = { state: "reading" } | { state: "failed" } | { state: "read"; files: CommitFileView[] };

interface CommitRowProps {
  row: LogCommit;
  status: StatusView;
  last: LastCommitView | null;
  backend: Backend;
  offers: Offers;
  gitStream: { id: string } | null;
  menu: MenuItem[];
  working: boolean;
  onOpenStream(id: string): void;
}

function CommitRow({ row, status, last, backend, offers, gitStream, menu, working, onOpenStream }: CommitRowProps) {
  const { commit, onRemote } = row;
  const [files, setFiles] = useState<Files | null>(null);
  const [open, setOpen] = useState(false);
  const known = last?.sha === commit.sha ? last.files : null;
  const canUnfold = known !== null || offers.commitView;
  const when = commit.committedMs || commit.timeMs;
  const unfold = () => {
    setOpen(!open);
    if (open || known !== null || files?.state === "read" || files?.state === "reading") return;
    setFiles({ state: "reading" });
    (backend.gitCommitView!(status.workspace, commit.sha) as Promise<LastCommitView | null>).then(
      (view) => setFiles(view ? { state: "read", files: view.files } : { state: "failed" }),
      () => setFiles({ state: "failed" }),
    );
  };
  const shown: Files | null = known !== null ? { state: "read", files: known } : files;
  const title = `${commit.author} · ${fullTime(when)}${onRemote ? "" : " · not on the remote yet"}`;
  const chip = (
    <>
      <span className="sha">{commit.short}</span> <span className="subject">{commit.subject}</span>
    </>
  );
  return (
    <div className={"git-commit" + (onRemote ? " on-remote" : " local")}>
      <span className="time muted">{timeText(when)}</span>
      <span className="mark" aria-label={onRemote ? "on the remote" : "not on the remote"}>
        {onRemote ? "●" : "○"}
      </span>
      {canUnfold ? (
        <button type="button" className="chip commit" title={title} aria-expanded={open} onClick={unfold}>
          {chip}
        </button>
      ) : (
        <span className="chip commit" title={title}>
          {chip}
        </span>
      )}
      {commit.streams
        .filter((stream) => stream.id !== gitStream?.id)
        .map((stream) => (
          <button key={stream.id} type="button" className="badge stream" title="Open the stream that made it" onClick={() => onOpenStream(stream.id)}>
            ◆ {stream.title || "Untitled stream"}
          </button>
        ))}
      <DotsMenu label={"Actions for " + commit.short} items={menu} disabled={working} />
      {open && shown && (
        <ul className="commit-files">
          {shown.state === "reading" && <li className="muted">Reading the commit…</li>}
          {shown.state === "failed" && <li className="patch-error">Its files could not be read.</li>}
          {shown.state === "read" &&
            shown.files.map((file, at) => {
              const slash = file.path.lastIndexOf("/") + 1;
              return (
                <li key={at + "\0" + file.path} className="tree-row git-row">
                  <span className={"op op-" + file.op} title={wordOf(file.op)}>
                    {file.op}
                  </span>
                  <span className="path">
                    <span className="muted">{file.path.slice(0, slash)}</span>
                    {file.path.slice(slash)}
                  </span>
                  <Lines additions={file.additions} deletions={file.deletions} />
                </li>
              );
            })}
        </ul>
      )}
    </div>
  );
}

interface MarkerProps {
  status: StatusView;
  unpushed: string[];
  acts: GitActs | null;
  offers: Offers;
  does: BranchLogProps["does"];
}

function UpstreamMarker({ status, unpushed, acts, offers, does }: MarkerProps) {
  const { name, text, warn } = upstreamText(status, unpushed);
  const working = acts?.working ?? false;
  const pull = status.behind > 0 && status.ahead === 0 && does !== "pull" && offers.action;
  const pushes = status.branch !== null && statusFacts(status).pushable && status.behind === 0 && does !== "push";
  const pushAll = pushes && unpushed.length > 0 && offers.pushAll;
  const push = pushes && !pushAll && offers.action;
  return (
    <div className={"git-marker upstream" + (warn ? " warn" : "")}>
      <span className="chip">{name}</span> <span>{text}</span>
      {pull && (
        <button type="button" disabled={working} onClick={() => void acts!.action!("pull")}>
          Pull
        </button>
      )}
      {pushAll && (
        <button type="button" disabled={working} onClick={() => void acts!.pushAll!()}>
          Push all
        </button>
      )}
      {push && (
        <button type="button" disabled={working} onClick={() => void acts!.action!("push")}>
          Push
        </button>
      )}
    </div>
  );
}

function TargetMarker({ status, target, count, unpushed, acts, offers, does, onSquash }: MarkerProps & { target: string; count: number; onSquash(): void }) {
  const { text, warn } = targetText(status, unpushed);
  const working = acts?.working ?? false;
  const { onTarget, dirtyTracked, ...facts } = statusFacts(status);
  const behindTarget = facts.behindTarget && does !== "rebase";
  const pull = onTarget && status.behind > 0 && status.ahead === 0 && does !== "pull" && offers.action;
  return (
    <div className={"git-marker target" + (warn ? " warn" : "")}>
      <span className="chip target">{target}</span> <span>{text}</span>
      {offers.squash && count >= 2 && (
        <button type="button" disabled={working} title="One commit is easier to review and to revert" onClick={onSquash}>
          Squash {count} commits…
        </button>
      )}
      {pull && (
        <button type="button" disabled={working} onClick={() => void acts!.action!("pull")}>
          Pull
        </button>
      )}
      {behindTarget && dirtyTracked && (offers.rebase || offers.change) && <span className="muted">commit first</span>}
      {behindTarget && !dirtyTracked && offers.rebase && (
        <button type="button" disabled={working} onClick={() => void acts!.rebase!()}>
          Rebase
        </button>
      )}
      {behindTarget && !dirtyTracked && offers.change && (
        <button type="button" disabled={working} onClick={() => void acts!.change!({ kind: "merge", branch: target }, `Merged ${target}.`)}>
          Merge
        </button>
      )}
    </div>
  );
}
