// Team mode's checkout: its status with submodules, stashes and long branch
// names, and git operations that only change what the status says.

import type { GitChange, GitDone } from "../git/acts";
import type { CommitView } from "../history/historyRows";
import type { ConflictView, OperationKind, StashView, StatusFileView, StatusView } from "../git/types";
import type { WrittenFile } from "./busy";
import { LONG_BRANCHES, sha, statusFiles, teamBranches, teamStashes } from "./teamSample";

const OPERATIONS: ReadonlySet<string> = new Set(["merge", "rebase", "cherry-pick", "revert"]);

// One file with three conflicts still open, one resolved, one the other side deleted.
export const CONFLICTS: readonly ConflictView[] = [
  { path: "src/scene/graph.cpp", state: "UU", conflicts: 3, resolved: false },
  { path: "src/scene/graph.hpp", state: "UU", conflicts: 0, resolved: true },
  { path: "src/scene/old_loader.cpp", state: "UD", conflicts: 0, resolved: false },
];

interface Operation {
  kind: OperationKind;
  other: string;
  conflicts: ConflictView[];
}

const commitRef = (n: number, subject: string) => ({ sha: sha(n), subject });

// The three commits the Git tab shows on the branch, the last at HEAD.
export const BRANCH_COMMITS = (now: number): CommitView[] =>
  [
    ["Note which submodules are behind", 41],
    ["Bump engine/physics to the loader hooks", 42],
    ["Write down why render waits", 43],
  ].map(([subject, n], at) => ({
    sha: sha(n as number),
    short: sha(n as number).slice(0, 7),
    subject: subject as string,
    author: "rowan",
    timeMs: now - (3 - at) * 3_600_000,
    committedMs: now - (3 - at) * 3_600_000,
    streams: [{ id: "team-own", title: "Map the workbench's submodules" }],
  }));

const otherFile = (n: number) => (n % 2 === 0 ? "src/scene/graph.cpp" : "docs/notes.md");

export class TeamCheckout {
  private operation: Operation | null = null;
  // A stash made here carries its paths (null: all of them) out of the status
  // until it is brought back or dropped.
  private stashes: (StashView & { carries?: string[] | null })[];
  private head = sha(43);
  private stashCount = 0;

  constructor(
    private readonly big: boolean,
    private readonly written: () => readonly WrittenFile[],
    private readonly now: () => number = Date.now,
  ) {
    this.stashes = teamStashes(now());
  }

  get branch(): string | null {
    return this.operation?.kind === "rebase" ? null : LONG_BRANCHES[0];
  }

  status(workspace: string): StatusView {
    const op = this.operation;
    const carried = this.stashes.flatMap((s) => (s.carries === undefined ? [] : [s.carries]));
    const aside = (f: StatusFileView) => carried.some((paths) => paths === null || paths.some((p) => f.path === p || p.startsWith(f.path + "/")));
    const files: StatusFileView[] = statusFiles().filter((f) => !aside(f));
    const changed = statusFiles()[0];
    for (const w of this.written()) files.push({ ...changed, path: w.path, staged: ".", unstaged: "M", additions: w.additions, deletions: w.deletions });
    if (this.big) for (let n = 0; n < 2000; n++) files.push({ ...changed, path: `generated/part${String(Math.floor(n / 100)).padStart(2, "0")}/file${String(n).padStart(4, "0")}.cpp` });
    if (op) for (const c of op.conflicts) files.unshift({ ...changed, path: c.path, staged: c.state[0], unstaged: c.state[1] });
    return {
      workspace,
      branch: this.branch,
      head: this.head,
      upstream: "origin/" + LONG_BRANCHES[0],
      ahead: 2,
      behind: 1,
      files,
      branches: teamBranches(this.big).map((b) => (op?.kind === "rebase" ? { ...b, current: false } : b)),
      remote: { name: "origin", url: "https://git.workbench.example/studio/workbench.git" },
      fetchedMs: this.now() - 600_000,
      target: "origin/main",
      targetAhead: 3,
      targetBehind: 5,
      operation: op?.kind ?? null,
      operationInfo: op
        ? {
            kind: op.kind,
            branch: LONG_BRANCHES[0],
            other: op.other,
            commit: op.kind === "merge" ? null : commitRef(42, "Bump engine/physics to the loader hooks"),
            step: op.kind === "rebase" ? 2 : 0,
            steps: op.kind === "rebase" ? 3 : 0,
            pending: op.kind === "rebase" ? [commitRef(43, "Write down why render waits")] : [],
            start: sha(43),
          }
        : null,
      conflicts: op ? structuredClone(op.conflicts) : [],
      stashes: this.stashes.map(({ carries: _, ...stash }) => ({ ...stash })),
      rewrittenHere: false,
    };
  }

  private done(made: string | null = null): GitDone {
    return { head: this.head, was: sha(43), keepsFiles: false, conflicts: this.operation?.conflicts.map((c) => c.path) ?? [], restore: null, root: null, made };
  }

  change(change: GitChange): GitDone {
    if (OPERATIONS.has(change.kind)) {
      const other = change.kind === "merge" ? change.branch : change.kind === "rebase" ? change.onto : "origin/main";
      this.operation = { kind: change.kind as OperationKind, other, conflicts: structuredClone([...CONFLICTS]) };
      return this.done();
    }
    switch (change.kind) {
      case "take-side":
        if (this.operation) this.operation.conflicts = this.operation.conflicts.filter((c) => c.path !== change.path);
        return this.done();
      case "skip":
      case "finish-conflicts":
        this.operation = null;
        return this.done();
      case "stash":
        this.stashes = [
          { id: "stash@{0}", branch: this.branch, timeMs: this.now(), message: "On " + (this.branch ?? "(no branch)") + ": stashed in the demo " + ++this.stashCount, carries: change.paths },
          ...this.stashes,
        ];
        this.renumber();
        return this.done();
      case "unstash":
        if (!change.keep) this.dropStash(change.id);
        else delete this.stashes.find((s) => s.id === change.id)?.carries;
        return this.done();
      case "drop-stash":
        this.dropStash(change.id);
        return this.done();
      case "copy-to-branch":
        return this.done(sha(900 + this.stashCount++));
      default:
        return this.done();
    }
  }

  // "continue" and "abort" end an operation under way, as git would.
  action(action: string) {
    if (action === "continue" || action === "abort") this.operation = null;
  }

  private dropStash(id: string) {
    this.stashes = this.stashes.filter((s) => s.id !== id);
    this.renumber();
  }
  private renumber() {
    this.stashes = this.stashes.map((s, at) => ({ ...s, id: "stash@{" + at + "}" }));
  }

  lastCommit() {
    return { sha: sha(43), message: "Write down why render waits", pushed: false, files: [{ path: "docs/submodules.md", op: "A", additions: 3, deletions: 0 }] };
  }
  commitView(commit: string) {
    const found = BRANCH_COMMITS(this.now()).find((c) => c.sha === commit);
    return { sha: commit, message: found?.subject ?? "A commit of the workbench", pushed: commit !== sha(43), files: [{ path: "docs/submodules.md", op: "M", additions: 2, deletions: 1 }] };
  }
  // Three of the other branch's commits, two of them touching what this branch changed.
  otherBranch(branch: string) {
    const commits = [51, 52, 53].map((n, at) => ({
      commit: { sha: sha(n), short: sha(n).slice(0, 7), subject: ["Load shaders lazily", "Count scene reads", "Rename the loader"][at], author: "ellis", timeMs: this.now() - (at + 1) * 7_200_000, committedMs: this.now() - (at + 1) * 7_200_000, streams: [] },
      conflicts: at < 2 ? [otherFile(at)] : [],
    }));
    return { branch, commits, more: false, mergeConflicts: ["src/scene/graph.cpp", "docs/notes.md"] };
  }
}
