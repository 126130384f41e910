import { describe, expect, it } from "vitest";

import { conflictTag, logOf, nowHeading, othersWithoutConflicts, otherSide, squashDraft, stashText, targetText, timeText, upstreamText } from "./branchLog";
import { conflictsTag, otherBranches, pickOrder } from "./dialogs";
import { commitOf, operationOf, statusFile, statusView } from "./fixtures";
import type { ConflictView, OperationView, StatusView } from "./types";

const remote = { name: "origin", url: "https://example.test/app.git" };
const resolving = (kind: OperationView["kind"] | null, more: Partial<StatusView> = {}) =>
  statusView({
    branch: "topic",
    operation: kind,
    operationInfo: kind ? operationOf(kind) : null,
    branches: [{ name: "origin/main", current: false, remote: true, upstream: null }],
    ...more,
  });
const conflict = (state: string, conflicts = 1, resolved = false): ConflictView => ({ path: "a.rs", state, conflicts, resolved });

describe("the commits of the branch", () => {
  const view = { target: "origin/main", commits: [commitOf("a"), commitOf("b"), commitOf("c")], onRemote: [commitOf("a").sha, commitOf("b").sha] };

  it.each([
    { name: "with a remote, off the target", more: { remote, branch: "topic" }, remote: [false, true, true], at: 1 },
    { name: "nothing pushed", more: { remote, branch: "topic" }, onRemote: [], remote: [false, false, false], at: 3 },
    { name: "without a remote all count as there", more: { branch: "topic" }, remote: [true, true, true], at: 0 },
    { name: "on the target all count as there", more: { remote, branch: "main", target: "origin/main" }, remote: [true, true, true], at: 0 },
  ])("newest first, $name", ({ more, onRemote, remote: there, at }) => {
    const log = logOf(statusView(more), { ...view, onRemote: onRemote ?? view.onRemote });
    expect([log.commits.map((row) => row.commit.short), log.commits.map((row) => row.onRemote), log.upstreamAt]).toEqual([["c", "b", "a"], there, at]);
  });

  it.each([
    { ahead: 0, behind: 0, upstream: "origin/topic", subs: [], text: "up to date", warn: false },
    { ahead: 2, behind: 0, upstream: "origin/topic", subs: [], text: "2 to push", warn: false },
    { ahead: 2, behind: 3, upstream: "origin/topic", subs: [], text: "2 to push, 3 to pull", warn: true },
    { ahead: 0, behind: 1, upstream: "origin/topic", subs: ["lib", "lib/inner"], text: "1 to pull · lib, lib/inner not pushed", warn: false },
    { ahead: 0, behind: 0, upstream: null, subs: [], text: "not pushed yet", warn: false },
  ])("the upstream marker reads '$text'", ({ ahead, behind, upstream, subs, text, warn }) => {
    const status = statusView({ remote, branch: "topic", ahead, behind, upstream });
    expect(upstreamText(status, subs)).toEqual({ name: upstream ?? "origin", text, warn });
  });

  it.each([
    { branch: "topic", targetBehind: 3, text: "3 new commits", warn: true },
    { branch: "topic", targetBehind: 1, text: "1 new commit", warn: true },
    { branch: "topic", targetBehind: 0, text: "up to date", warn: false },
    { branch: "main", targetBehind: 0, text: "up to date", warn: false },
  ])("the target marker of $branch behind by $targetBehind reads '$text'", ({ branch, targetBehind, text, warn }) => {
    expect(targetText(statusView({ branch, target: "origin/main", targetBehind, upstream: "origin/" + branch }), [])).toEqual({ text, warn });
  });

  it("drafts the squash message from the oldest subject and every subject", () => {
    expect(squashDraft([commitOf("a", { subject: "Start" }), commitOf("b", { subject: "Go on" })])).toBe("Start\n\n- Start\n- Go on\n");
    expect(squashDraft([])).toBe("Squashed work\n\n\n");
  });

  it.each([
    { message: "WIP on topic: abc Start", branch: "topic", text: "WIP on topic: abc Start" },
    { message: "Quorvell: discarded", branch: "topic", text: "on topic" },
    { message: "Quorvell: set aside", branch: null, text: "" },
  ])("a set-aside entry of '$message' reads '$text'", ({ message, branch, text }) => {
    expect(stashText({ id: "s", branch, timeMs: 0, message })).toBe(text);
  });

  it("tells today's time by the clock and other days by the date", () => {
    const now = new Date(2026, 11, 19, 15, 0);
    expect(timeText(new Date(2026, 11, 19, 9, 5).getTime(), now)).toMatch(/09.05/);
    expect(timeText(new Date(2026, 10, 2, 9, 5).getTime(), now)).toMatch(/2/);
    expect(timeText(new Date(2026, 10, 2, 9, 5).getTime(), now)).not.toMatch(/09.05/);
  });
});

describe("the conflicts view", () => {
  it.each([
    { name: "resolved", kind: "merge" as const, conflict: conflict("UU", 0, true), tag: "✓ resolved" },
    { name: "both deleted", kind: "merge" as const, conflict: conflict("DD"), tag: "deleted on both sides" },
    { name: "deleted here in a merge", kind: "merge" as const, conflict: conflict("DU"), tag: "deleted here" },
    { name: "deleted there in a merge", kind: "merge" as const, conflict: conflict("UD"), tag: "deleted in main" },
    { name: "git's sides reversed in a rebase", kind: "rebase" as const, conflict: conflict("DU"), tag: "deleted in main" },
    { name: "no block left to read", kind: "merge" as const, conflict: conflict("UU", 0), tag: "choose a side" },
    { name: "blocks counted", kind: "merge" as const, conflict: conflict("UU", 3), tag: "3 conflicts" },
    { name: "one block", kind: "cherry-pick" as const, conflict: conflict("AA", 1), tag: "1 conflict" },
  ])("tags $name as '$tag'", ({ kind, conflict: c, tag }) => {
    expect(conflictTag(c, resolving(kind))).toBe(tag);
  });

  it.each([
    { name: "a remote branch, without its remote", status: resolving("merge"), side: "main" },
    { name: "a local branch", status: resolving("merge", { operationInfo: operationOf("merge", { other: "feature/x" }) }), side: "feature/x" },
    { name: "an operation without a name for it", status: resolving("revert", { operationInfo: operationOf("revert", { other: null }) }), side: "theirs" },
    { name: "changes brought back", status: resolving(null, { conflicts: [conflict("UU")] }), side: "set-aside" },
  ])("names the other side of $name '$side'", ({ status, side }) => {
    expect(otherSide(status)).toBe(side);
  });

  it.each([
    { status: resolving("rebase", { operationInfo: operationOf("rebase", { commit: { sha: "1234567890", subject: "Parse" } }) }), heading: "1234567 Parse" },
    { status: resolving("merge"), heading: "Merging origin/main" },
    { status: resolving("merge", { operationInfo: operationOf("merge", { other: null }) }), heading: "Merging another branch" },
    { status: resolving("revert", { operationInfo: operationOf("revert", { other: null }) }), heading: "The revert" },
    { status: resolving(null, { conflicts: [conflict("UU")] }), heading: "Changes brought back" },
  ])("heads the entry being applied '$heading'", ({ status, heading }) => {
    expect(nowHeading(status)).toBe(heading);
  });
});

describe("the other changed files", () => {
  it("counts tracked changes that are not in conflict", () => {
    const status = resolving("merge", { conflicts: [conflict("UU")], files: [statusFile("a.rs", { staged: "U", unstaged: "U" }), statusFile("b.rs"), statusFile("new.txt", { staged: "?", unstaged: "?" })] });
    expect(othersWithoutConflicts(status)).toBe(1);
  });
});

describe("taking from another branch", () => {
  it("offers every branch but this one and its upstream", () => {
    const status = statusView({
      branch: "topic",
      upstream: "origin/topic",
      branches: ["topic", "main", "origin/topic", "origin/main"].map((name, at) => ({ name, current: at === 0, remote: name.startsWith("origin/"), upstream: null })),
    });
    expect(otherBranches(status)).toEqual(["main", "origin/main"]);
  });

  it("cherry-picks the checked commits oldest first, in whatever order they were checked", () => {
    const view = { branch: "main", commits: ["c", "b", "a"].map((sha) => ({ commit: commitOf(sha), conflicts: [] })), more: false, mergeConflicts: [] };
    expect(pickOrder(view, new Set([commitOf("c").sha, commitOf("a").sha]))).toEqual([commitOf("a").sha, commitOf("c").sha]);
  });

  it.each([
    { paths: [], tag: null },
    { paths: ["src/lib/parse.rs"], tag: { text: "conflicts in parse.rs", title: "You resolve it after: src/lib/parse.rs" } },
    { paths: ["a.rs", "b.rs"], tag: { text: "conflicts in 2 files", title: "You resolve it after: a.rs, b.rs" } },
  ])("tags a commit that clashes in $paths", ({ paths, tag }) => {
    expect(conflictsTag(paths)).toEqual(tag);
  });

});
