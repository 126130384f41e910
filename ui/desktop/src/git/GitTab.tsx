// The Git tab: one checkout's git state and the git work done on it. From top to
// bottom: the next-step card, the branch bar, the new-branch form while open, the
// undo notice, the branch log, and what git said last.

import { memo, useCallback, useMemo, useRef, useState, type RefObject } from "react";

import { BranchPicker } from "../app/BranchPicker";
import type { ExtraRow } from "../app/branchPick";
import type { AppModel, Git, UndoNotice } from "../model/app";
import { useLatest } from "../model/syncedState";
import { BranchBar, type BarActions } from "./BranchBar";
import { BranchLog } from "./BranchLog";
import type { CommitAreaHandle } from "./CommitArea";
import { TakeDialog } from "./dialogs";
import { count, outOfStep, statusFacts } from "./facts";
import { nextStep, type ActionId, type Offers } from "./nextStep";
import { NextStepCard, type ClashNotice } from "./NextStepCard";
import type { StatusView } from "./types";

// Where the new-branch form starts from, and the commit it was opened on.
interface BranchForm {
  from: string;
  commit: string | null;
}

export function GitTab({ model }: { model: AppModel }) {
  const { checkout, git, nav, stream, submoduleBranches, backend } = model;
  const status = checkout.status;
  const latest = useLatest(model);
  const [form, setForm] = useState<BranchForm | null>(null);
  const [taking, setTaking] = useState(false);
  const commitArea = useRef<CommitAreaHandle>(null);
  // Told by the commit area, which starts with every choice checked.
  const [checked, setChecked] = useState(true);
  const writes = !!git.commit || !!git.commitRepos;
  const gitStream = stream.gitStream;
  const ownStream = gitStream !== null && (!!git.askAgent || !!git.resolveConflicts);

  const op = status?.operation ?? null;
  const canAsk = ownStream && (op === "rebase" ? !!git.resolveConflicts && !!git.action : !!git.askAgent);
  const [action, change, rebase, updateSubmodules, pushAll] = [!!git.action, !!git.change, !!git.rebase, !!git.updateSubmodules, !!git.pushAll];
  const canStart = !!backend.startStream;
  // Built from flags alone, so that a running action does not draw the card anew.
  const offers = useMemo<Offers>(
    () => ({ action, change, rebase, updateSubmodules, pushAll, askAgent: canAsk, newStream: canStart, writeMessage: writes }),
    [action, change, rebase, updateSubmodules, pushAll, canAsk, canStart, writes],
  );

  const step = useMemo(
    () =>
      status &&
      nextStep({
        status,
        gitStream: gitStream ? { landed: gitStream.landed, branch: gitStream.branch } : null,
        submoduleBranches,
        checked: writes && checked,
        offers,
      }),
    [status, gitStream, submoduleBranches, writes, checked, offers],
  );

  const openForm = useCallback(
    (from: string | null, commit: string | null = null) => {
      const s = latest.current.checkout.status;
      setForm({ from: from ?? s?.target ?? s?.branch ?? "HEAD", commit });
    },
    [latest],
  );

  // Every action reads the model as it is when pressed, so the card's handler never changes.
  const run = useCallback(
    (id: ActionId) => {
      const { checkout, git, newStream } = latest.current;
      const s = checkout.status;
      if (!s) return;
      const f = statusFacts(s);
      const op = s.operation;
      const open = s.conflicts.filter((c) => !c.resolved).map((c) => c.path);
      switch (id) {
        case "continue":
          return void git.action?.("continue", null, null, "The " + op + " is done.");
        case "abort":
          return void git.action?.("abort");
        case "ask-agent":
          return void askAgentAbout(git, s, open);
        case "skip":
          return void git.change?.({ kind: "skip" }, "Skipped the commit.");
        case "finish-conflicts":
          return void git.change?.({ kind: "finish-conflicts" }, "The conflicts are resolved.");
        case "new-branch-here":
          return openForm("HEAD");
        case "switch-target":
          return void git.action?.("switch", f.targetName);
        case "update-submodules":
          return void git.updateSubmodules?.(outOfStep(s).map((file) => file.path));
        case "switch-and-delete":
          return void switchAndDelete(git, s, f.targetName);
        case "new-stream":
          return newStream.openNewStream();
        case "write-message":
          return commitArea.current?.focusMessage();
        case "force-push":
        case "replace-upstream":
          return void git.action?.("force-push");
        case "pull-rebase":
          return void git.action?.("pull-rebase", null, null, "Pulled, with your commits on top.");
        case "pull":
          return void git.action?.("pull", null, null, "Pulled " + count(s.behind, "commit") + ".");
        case "rebase":
          return void git.rebase?.();
        case "merge":
          return void (s.target && git.change?.({ kind: "merge", branch: s.target }, "Merged " + s.target + "."));
        case "push-all":
          return void git.pushAll?.();
        case "push":
          return void git.action?.("push");
      }
    },
    [latest, openForm],
  );

  const resolving = status !== null && statusFacts(status).resolving;
  const clashPaths = git.clash;
  const clash = useMemo<ClashNotice | null>(() => {
    if (!clashPaths || resolving) return null;
    const { git } = latest.current;
    return {
      paths: clashPaths,
      resolveHere: git.change ? () => rebaseHere(latest.current.git, latest.current.checkout.status) : undefined,
      askAgent:
        git.resolveConflicts || git.askAgent
          ? () => {
              const { git, checkout } = latest.current;
              if (git.resolveConflicts) return void git.resolveConflicts(clashPaths);
              const s = checkout.status;
              void git.askAgent?.(
                "Rebase the branch " + (s?.branch ?? "") + " onto " + (s?.target ?? "") + " and resolve the conflicts in " + clashPaths.join(", ") +
                  ", keeping what both sides meant. Run the tests that cover the files you touch.",
              );
            }
          : undefined,
    };
  }, [clashPaths, resolving, latest]);

  const dirty = (status?.files.length ?? 0) > 0;
  const barActions = useMemo<BarActions>(
    () => ({
      switchBranch: git.switchBranch ? (branch) => void latest.current.git.switchBranch?.(branch) : undefined,
      newBranch: git.action ? () => openForm(null) : undefined,
      fetch: git.action ? () => void latest.current.git.action?.("fetch") : undefined,
      refresh: () => latest.current.checkout.refresh(),
      takeFrom: git.change && backend.gitOtherBranch ? () => setTaking(true) : undefined,
      setAside: git.change && dirty ? () => void latest.current.git.change?.({ kind: "stash", paths: null }, "Set the changes aside.") : undefined,
      openStream: gitStream ? () => latest.current.nav.showStream(gitStream.id) : undefined,
    }),
    [git.switchBranch, git.action, git.change, backend.gitOtherBranch, dirty, gitStream, latest, openForm],
  );
  const barStream = useMemo(() => (gitStream ? { title: gitStream.title } : null), [gitStream]);

  if (!nav.workspace) return null;
  if (!status || !step) return <div className="git-tab loading">Loading the checkout…</div>;

  return (
    <div className="git-tab">
      <NextStepCard step={step} working={git.working} run={run} clash={clash} />
      <BranchBar status={status} stream={barStream} working={git.working} actions={barActions} />
      {form && git.action && (
        <NewBranchForm
          key={form.from + (form.commit ?? "")}
          status={status}
          form={form}
          working={git.working}
          create={(name, from) => latest.current.git.action!("create", name, from)}
          close={() => setForm(null)}
        />
      )}
      <UndoNoticeView notice={git.notice} working={git.working} undo={git.undo} dismiss={git.dismissNotice} />
      <LogArea model={model} does={step.does} commitArea={commitArea} openForm={openForm} onChecked={setChecked} />
      {taking && git.change && <TakeDialog status={status} backend={backend} acts={git} onClose={() => setTaking(false)} />}
      {git.output !== null && (
        <details className="git-output">
          <summary>What git said last</summary>
          <pre>{git.output}</pre>
        </details>
      )}
    </div>
  );
}

// The log redraws only when what it shows changes, not with every controller of the window.
function LogArea({
  model,
  does,
  commitArea,
  openForm,
  onChecked,
}: {
  model: AppModel;
  does: "pull" | "rebase" | "push" | null;
  commitArea: RefObject<CommitAreaHandle | null>;
  openForm(from: string | null, commit: string | null): void;
  onChecked(some: boolean): void;
}) {
  const { checkout, git, stream, submoduleBranches, backend, errors, changes, nav } = model;
  const gitStream = stream.gitStream;
  const streamRef = useMemo(() => (gitStream ? { id: gitStream.id, title: gitStream.title } : null), [gitStream]);
  const { setError } = errors;
  const { showWorktree } = changes;
  const { showStream } = nav;
  const { refresh } = checkout;
  const handlers = useMemo(
    () => ({
      onError: setError,
      // Typing anywhere in the window already holds the background reads back.
      onTyping: () => undefined,
      onOpenFile: (path: string, submodule: string | null) => showWorktree(path, submodule),
      onOpenStream: showStream,
      onRefresh: refresh,
      onNewBranchFrom: git.action ? (commit: string) => openForm(commit, commit) : undefined,
    }),
    [setError, showWorktree, showStream, refresh, git.action, openForm],
  );
  if (!checkout.status) return null;
  return (
    <MemoLog
      status={checkout.status}
      branchCommits={checkout.branchCommits}
      lastCommit={checkout.lastCommit}
      submoduleBranches={submoduleBranches}
      backend={backend}
      acts={git}
      gitStream={streamRef}
      does={does}
      commitArea={commitArea}
      onChecked={onChecked}
      {...handlers}
    />
  );
}

const MemoLog = memo(BranchLog);

function askAgentAbout(git: Git, s: StatusView, paths: string[]) {
  const op = s.operation;
  if (op === "rebase") {
    // The agent redoes the rebase itself, so the stopped one goes first.
    return git.action?.("abort").then((ok) => ok && git.resolveConflicts?.(paths));
  }
  return git.askAgent?.(
    "A git " + op + " stopped on conflicts in " + paths.join(", ") + ". Resolve them keeping what both sides meant, run the tests that cover those files, then continue the " +
      op + " (GIT_EDITOR=true so git keeps its message).",
  );
}

// Each step runs only after the one before it worked.
async function switchAndDelete(git: Git, s: StatusView, target: string) {
  const branch = s.branch;
  if (!git.action || !branch) return;
  if (!(await git.action("switch", target))) return;
  if (s.remote && !(await git.action("pull"))) return;
  await git.action("delete-branch", branch);
}

function rebaseHere(git: Git, s: StatusView | null) {
  if (!s?.target) return;
  void git.change?.({ kind: "rebase", onto: s.target }, "Rebased onto " + s.target + ".");
}

const NewBranchForm = memo(function NewBranchForm({
  status,
  form,
  working,
  create,
  close,
}: {
  status: StatusView;
  form: BranchForm;
  working: boolean;
  create(name: string, from: string): Promise<boolean>;
  close(): void;
}) {
  const [name, setName] = useState("");
  const [from, setFrom] = useState(form.from);
  const extra = useMemo<ExtraRow[]>(
    () => [{ value: "HEAD", label: "where the checkout is now" }, ...(form.commit ? [{ value: form.commit, label: "the commit " + form.commit.slice(0, 7) }] : [])],
    [form.commit],
  );
  return (
    <form
      className="new-branch-form"
      onSubmit={(event) => {
        event.preventDefault();
        void create(name.trim(), from).then((ok) => ok && close());
      }}
    >
      <input aria-label="Branch name" placeholder="branch-name" value={name} autoFocus onChange={(event) => setName(event.target.value)} />
      <span>from</span>
      <BranchPicker branches={status.branches} value={from} onChange={setFrom} label="Start it from" extra={extra} />
      <button type="button" onClick={close}>
        Cancel
      </button>
      <button type="submit" className="primary" disabled={working || name.trim() === ""}>
        Make it and switch
      </button>
    </form>
  );
});

const UndoNoticeView = memo(function UndoNoticeView({
  notice,
  working,
  undo,
  dismiss,
}: {
  notice: UndoNotice | null;
  working: boolean;
  undo?: () => Promise<boolean>;
  dismiss(): void;
}) {
  if (!notice) return null;
  return (
    <div className="undo-notice" role="status">
      <span>{notice.what}</span>
      {undo && (
        <button type="button" disabled={working} onClick={() => void undo()}>
          Undo
        </button>
      )}
      <button type="button" onClick={dismiss}>
        Dismiss
      </button>
    </div>
  );
});
