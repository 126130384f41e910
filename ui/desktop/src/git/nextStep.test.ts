import { describe, expect, it } from "vitest";

import { statusFile, statusView } from "./fixtures";
import { count } from "./facts";
import { nextStep, type Offers, type StepInput } from "./nextStep";
import type { ConflictView, StatusFileView, StatusView, SubmoduleBranchView } from "./types";

const ALL: Offers = { action: true, change: true, rebase: true, updateSubmodules: true, pushAll: true, askAgent: true, newStream: true, writeMessage: true };
const NONE: Offers = { action: false, change: false, rebase: false, updateSubmodules: false, pushAll: false, askAgent: false, newStream: false, writeMessage: false };

const file = (path: string, more: Partial<StatusFileView> = {}) => statusFile(path, { additions: 1, deletions: 0, ...more });
const untracked = (path: string) => file(path, { unstaged: "?", additions: null, deletions: null });
const sub = (path: string, relation: "missing" | "behind" | "ahead" | "diverged" | null, children: StatusFileView[] = []) =>
  file(path, {
    unstaged: "M", submodule: relation ? ["commit"] : ["modified"], children, branch: "main",
    sync: relation ? { relation, recorded: "a".repeat(40), checked: "b".repeat(40) } : null, additions: null, deletions: null,
  });
const conflict = (path: string, conflicts: number, resolved = false, state = "UU"): ConflictView => ({ path, state, conflicts, resolved });

const status = (more: Partial<StatusView> = {}): StatusView =>
  statusView({
    workspace: "/w", branch: "feature", head: "c".repeat(40), upstream: "origin/feature",
    remote: { name: "origin", url: "https://example.com/r.git" }, target: "origin/main", ...more,
  });
const merging = (conflicts: ConflictView[], kind: "merge" | "rebase" = "merge"): Partial<StatusView> => ({
  operation: kind,
  operationInfo: { kind, branch: "feature", other: "main", commit: null, step: 0, steps: 0, pending: [], start: "d".repeat(40) },
  conflicts,
});

function card(more: Partial<StatusView>, input: Partial<Omit<StepInput, "status">> = {}) {
  const step = nextStep({ status: status(more), gitStream: null, submoduleBranches: [], checked: false, offers: ALL, ...input });
  return { tone: step.tone, title: step.title, actions: step.actions.map((a) => a.label), then: step.then, does: step.does };
}

describe("counts", () => {
  it.each([
    [1, "conflict", "1 conflict"],
    [2, "conflict", "2 conflicts"],
    [0, "file", "0 files"],
    [3, "repository", "3 repositories"],
    [1, "submodule is", "1 submodule is"],
    [2, "submodule is", "2 submodules are"],
    [2, "branch", "2 branches"],
  ])("%i %s is %s", (n, noun, text) => expect(count(n, noun)).toBe(text));
});

describe("the next step", () => {
  const sb = (path: string, pushed: boolean): SubmoduleBranchView => ({ path, branch: "feature", ahead: pushed ? 0 : 1, pushed });
  it.each<[string, Partial<StatusView>, Partial<Omit<StepInput, "status">>, ReturnType<typeof card>]>([
    ["a merge on conflicts, blocks counted at least once each", merging([conflict("a", 2), conflict("b", 0), conflict("c", 3, true)]), {},
      { tone: "warn", title: "Resolve 3 conflicts", actions: ["Continue", "Ask the agent", "Abort"], then: [], does: null }],
    ["a rebase on conflicts offers the skip", merging([conflict("a", 1)], "rebase"), {},
      { tone: "warn", title: "Resolve 1 conflict", actions: ["Continue", "Ask the agent", "Skip this commit", "Abort"], then: [], does: null }],
    ["a merge whose conflicts are resolved", merging([conflict("a", 0, true)]), {},
      { tone: "warn", title: "Go on with the merge", actions: ["Continue", "Abort"], then: [], does: null }],
    ["conflicts of set-aside changes", { conflicts: [conflict("a", 1)] }, {},
      { tone: "warn", title: "Resolve 1 conflict", actions: ["Done"], then: [], does: null }],
    ["set-aside conflicts resolved", { conflicts: [conflict("a", 0, true)] }, {},
      { tone: "warn", title: "The conflicts are resolved", actions: ["Done"], then: [], does: null }],
    ["a detached HEAD comes first even when dirty", { branch: null, files: [file("a")], ahead: 2 }, {},
      { tone: "warn", title: "Not on a branch", actions: ["New branch here…", "Switch to main"], then: [], does: null }],
    ["a detached HEAD without a target", { branch: null, target: null }, {},
      { tone: "warn", title: "Not on a branch", actions: ["New branch here…"], then: [], does: null }],
    ["submodules all behind or missing", { files: [sub("lib", "behind"), sub("doc", "missing"), sub("ok", "ahead")] }, {},
      { tone: "warn", title: "2 submodules are behind feature", actions: ["Update them"], then: [], does: null }],
    ["one submodule behind", { files: [sub("lib", "behind")] }, {},
      { tone: "warn", title: "1 submodule is behind feature", actions: ["Update them"], then: [], does: null }],
    ["submodules all split", { files: [sub("lib", "diverged"), sub("doc", "diverged")] }, {},
      { tone: "warn", title: "2 submodules split from feature", actions: ["Rebase them onto it"], then: [], does: null }],
    ["submodules mixed", { files: [sub("lib", "diverged"), sub("doc", "behind")] }, {},
      { tone: "warn", title: "2 submodules are out of step with feature", actions: ["Bring them in step"], then: [], does: null }],
    ["a submodule ahead is in step", { files: [sub("lib", "ahead")] }, {},
      { tone: "todo", title: "Commit 1 file", actions: ["Write the message"], then: ["push"], does: null }],
    ["a landed branch, clean", {}, { gitStream: { landed: true, branch: "feature" } },
      { tone: "ok", title: "feature landed", actions: ["Switch to main and delete it"], then: [], does: null }],
    ["a landed branch with changes", { files: [untracked("n")] }, { gitStream: { landed: true, branch: "feature" } },
      { tone: "ok", title: "feature landed", actions: [], then: [], does: null }],
    ["a landed stream of another branch does not count", {}, { gitStream: { landed: true, branch: "other" } },
      { tone: "ok", title: "Nothing to do in git", actions: [], then: [], does: null }],
    ["changing the target directly", { branch: "main", upstream: "origin/main", files: [file("a")] }, {},
      { tone: "warn", title: "You are changing main directly", actions: ["New stream…"], then: [], does: null }],
    ["changes to commit, behind the target", { files: [file("a"), untracked("b/")], targetBehind: 2 }, {},
      { tone: "todo", title: "Commit 2 files", actions: ["Write the message"], then: ["rebase onto main", "push"], does: null }],
    ["only new files, nothing checked", { files: [untracked("b/")], upstream: null, remote: null }, {},
      { tone: "ok", title: "Nothing to do in git", actions: [], then: [], does: null }],
    ["only new files, checked", { files: [untracked("b/")], remote: null }, { checked: true },
      { tone: "todo", title: "Commit 1 file", actions: ["Write the message"], then: [], does: null }],
    ["changes in two repositories", { files: [file("a"), sub("lib", null, [file("x"), file("y")])] }, {},
      { tone: "todo", title: "Commit 3 changes in 2 repositories", actions: ["Write the message"], then: ["push"], does: null }],
    ["a submodule ahead counts the changes inside it, not itself", { files: [file("a"), sub("lib", "ahead", [file("x")])] }, {},
      { tone: "todo", title: "Commit 2 changes in 2 repositories", actions: ["Write the message"], then: ["push"], does: null }],
    ["a rewritten branch comes before an upstream that split", { ahead: 2, behind: 3, rewrittenHere: true, targetBehind: 1 }, {},
      { tone: "todo", title: "Push the rewritten branch", actions: ["Push"], then: ["rebase onto main"], does: null }],
    ["an upstream that split", { ahead: 2, behind: 3 }, {},
      { tone: "warn", title: "origin/feature has commits you lack", actions: ["Pull and replay mine", "Replace origin/feature"], then: [], does: null }],
    ["behind the upstream", { behind: 1, targetBehind: 4 }, {},
      { tone: "todo", title: "Pull 1 commit", actions: ["Pull"], then: [], does: "pull" }],
    ["behind the target", { targetBehind: 4, ahead: 1 }, {},
      { tone: "todo", title: "4 new commits on main", actions: ["Rebase", "Merge"], then: ["push"], does: "rebase" }],
    ["submodule branches to push", { ahead: 1 }, { submoduleBranches: [sb("lib", false), sb("doc", true), sb("lib/inner", false)] },
      { tone: "todo", title: "Push 3 branches", actions: ["Push all"], then: [], does: "push" }],
    ["a detached submodule has no branch to push", { ahead: 2 }, { submoduleBranches: [{ path: "lib", branch: null, ahead: 0, pushed: false }] },
      { tone: "todo", title: "Push 2 commits", actions: ["Push"], then: [], does: "push" }],
    ["commits to push", { ahead: 2 }, {},
      { tone: "todo", title: "Push 2 commits", actions: ["Push"], then: [], does: "push" }],
    ["a branch never pushed", { upstream: null }, {},
      { tone: "todo", title: "Push feature", actions: ["Push"], then: [], does: "push" }],
    ["up to date on the target", { branch: "main", upstream: "origin/main" }, {},
      { tone: "ok", title: "main is up to date", actions: ["New stream…"], then: [], does: null }],
    ["a target without a remote prefix", { branch: "trunk", upstream: null, remote: null, target: "trunk" }, {},
      { tone: "ok", title: "trunk is up to date", actions: ["New stream…"], then: [], does: null }],
    ["nothing to do", {}, {},
      { tone: "ok", title: "Nothing to do in git", actions: [], then: [], does: null }],
  ])("%s", (_, more, input, expected) => expect(card(more, input)).toEqual(expected));

  it.each<[string, Partial<StatusView>, Partial<Omit<StepInput, "status">>, ReturnType<typeof card>]>([
    ["a merge on conflicts keeps its title", merging([conflict("a", 1)]), {},
      { tone: "warn", title: "Resolve 1 conflict", actions: [], then: [], does: null }],
    ["out-of-step submodules without their command do not apply", { files: [sub("lib", "behind")] }, {},
      { tone: "todo", title: "Commit 1 file", actions: [], then: ["push"], does: null }],
    ["a stuck submodule's changes are not counted", { files: [file("a"), sub("vendor", "behind", [file("v1"), file("v2")]), sub("lib", null, [file("x")])] }, {},
      { tone: "todo", title: "Commit 2 changes in 2 repositories", actions: [], then: ["push"], does: null }],
    ["a rewritten branch keeps its then", { ahead: 2, behind: 3, rewrittenHere: true, targetBehind: 1 }, {},
      { tone: "todo", title: "Push the rewritten branch", actions: [], then: ["rebase onto main"], does: null }],
    ["behind the target keeps its then", { targetBehind: 4, ahead: 1 }, {},
      { tone: "todo", title: "4 new commits on main", actions: [], then: ["push"], does: "rebase" }],
    ["submodule branches without Push all", { ahead: 1 }, { submoduleBranches: [sb("lib", false)] },
      { tone: "todo", title: "Push 1 commit", actions: [], then: [], does: "push" }],
  ])("without the action commands: %s", (_, more, input, expected) => expect(card(more, { offers: NONE, ...input })).toEqual(expected));

  it("disables Continue until every conflict is resolved", () => {
    const pick = (conflicts: ConflictView[]) =>
      nextStep({ status: status(merging(conflicts)), gitStream: null, submoduleBranches: [], checked: false, offers: ALL }).actions.find((a) => a.id === "continue");
    expect(pick([conflict("a", 1)])).toMatchObject({ disabled: true, title: "Resolve the conflicts first", kind: "primary" });
    expect(pick([conflict("a", 0, true)])).toMatchObject({ disabled: false, title: "Finishes the merge" });
  });

  it("names the stuck submodules in the action's title", () => {
    const step = nextStep({ status: status({ files: [sub("lib", "behind"), sub("doc", "missing")] }), gitStream: null, submoduleBranches: [], checked: false, offers: ALL });
    expect(step.actions[0]!.title).toBe("lib, doc: committing them as they are would take the branch back to older commits");
  });
});
