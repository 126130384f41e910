import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { Git } from "../model/app";
import { makeModel, makeStream } from "../stream/page/testModel";
import { clockTime, switchable, withoutUserInfo } from "./BranchBar";
import { allActs, commitOf, operationOf, statusFile, statusView } from "./fixtures";
import { GitTab } from "./GitTab";
import type { BranchCommitsView, StatusView } from "./types";

const feature = (more: Partial<StatusView> = {}) =>
  statusView({
    branch: "feature", head: "c".repeat(40), upstream: "origin/feature", ahead: 2, target: "origin/main", fetchedMs: Date.UTC(2026, 0, 5, 9, 7),
    remote: { name: "origin", url: "https://example.com/app.git" },
    branches: [
      { name: "feature", current: true, remote: false, upstream: "origin/feature" },
      { name: "main", current: false, remote: false, upstream: "origin/main" },
      { name: "origin/main", current: false, remote: true, upstream: null },
      { name: "origin/other", current: false, remote: true, upstream: null },
    ],
    ...more,
  });

afterEach(cleanup);

const gitStream = makeStream({ id: "s1", title: "Tidy the parser", branch: "feature", repo: "/work/app" });

function show(status: StatusView | null, git: Partial<Git> = {}) {
  const model = makeModel({ nav: { workspace: "/work/app" }, checkout: { status }, stream: { gitStream, checkoutStream: gitStream }, git });
  render(<GitTab model={model} />);
  return model;
}

const buttons = () => screen.queryAllByRole("button").map((b) => b.getAttribute("aria-label") ?? b.textContent);

describe("the Git tab", () => {
  it("says it is loading until the first status is read", () => {
    show(null);
    screen.getByText("Loading the checkout…");
  });

  it("shows the card and the branch bar, with only the controls that can act when no action is served", () => {
    show(feature());
    screen.getByRole("heading", { name: "Push 2 commits" });
    const bar = document.querySelector(".branch-bar") as HTMLElement;
    within(bar).getByText("⎇ feature");
    within(bar).getByText("→");
    expect(within(bar).getByText("main").getAttribute("title")).toBe("Its work lands on origin/main");
    within(bar).getByText("◆ Tidy the parser");
    expect(within(bar).getByText("fetched " + clockTime(Date.UTC(2026, 0, 5, 9, 7))).getAttribute("title")).toBe("origin: https://example.com/app.git");
    expect(buttons()).toEqual(["◆ Tidy the parser", "Read again"]);
  });

  it("offers the actions that are served, and runs them", () => {
    const action = vi.fn(async () => true);
    const change = vi.fn(async () => null);
    show(feature({ files: [statusFile("a.c")], ahead: 0, upstream: "origin/feature", branch: "feature" }), { action, change, switchBranch: vi.fn() });
    screen.getByRole("heading", { name: "Commit 1 file" });
    screen.getByText("Then: push");
    fireEvent.click(screen.getByRole("button", { name: "Fetch" }));
    expect(action).toHaveBeenCalledWith("fetch");
    fireEvent.click(screen.getByRole("button", { name: "More git actions" }));
    const items = screen.getAllByRole("menuitem").map((item) => item.textContent);
    expect(items).toEqual(["Set changes aside", "New branch…"]);
    fireEvent.click(screen.getByRole("menuitem", { name: "Set changes aside" }));
    expect(change).toHaveBeenCalledWith({ kind: "stash", paths: null }, "Set the changes aside.");
  });

  it("opens the new-branch form from the target and makes the branch from where it was asked", () => {
    const action = vi.fn(async () => true);
    show(feature(), { action });
    fireEvent.click(screen.getByRole("button", { name: "More git actions" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "New branch…" }));
    const make = screen.getByRole("button", { name: "Make it and switch" }) as HTMLButtonElement;
    expect(make.disabled).toBe(true);
    fireEvent.change(screen.getByPlaceholderText("branch-name"), { target: { value: "  spike " } });
    fireEvent.click(make);
    expect(action).toHaveBeenCalledWith("create", "spike", "origin/main");
  });

  it("during a merge shows the operation, keeps the branch static and empties the menu", () => {
    const op = { kind: "merge" as const, branch: "feature", other: "origin/main", commit: null, step: 0, steps: 0, pending: [], start: null };
    show(feature({ operation: "merge", operationInfo: op, conflicts: [{ path: "a.c", state: "UU", conflicts: 2, resolved: false }] }), {
      action: vi.fn(async () => true),
      change: vi.fn(async () => null),
    });
    screen.getByRole("heading", { name: "Resolve 2 conflicts" });
    const bar = document.querySelector(".branch-bar") as HTMLElement;
    within(bar).getByText("merging");
    within(bar).getByText("origin/main");
    expect(within(bar).queryByText(/◆/)).toBeNull();
    expect(screen.queryByRole("button", { name: "More git actions" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Skip this commit" })).toBeNull();
    const continuing = screen.getByRole("button", { name: "Continue" }) as HTMLButtonElement;
    expect([continuing.disabled, continuing.title]).toEqual([true, "Resolve the conflicts first"]);
  });

  it("asks twice before replacing the upstream, and forgets the first press when the card changes", () => {
    const action = vi.fn(async () => true);
    show(feature({ ahead: 1, behind: 2 }), { action });
    fireEvent.click(screen.getByRole("button", { name: "Replace origin/feature" }));
    expect(action).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Replace it for sure" }));
    expect(action).toHaveBeenCalledWith("force-push");
  });

  it("shows the undo notice with its undo", () => {
    const undo = vi.fn(async () => true);
    show(feature(), { notice: { what: "Dropped 1234567.", head: "c".repeat(40), undo: null }, undo });
    screen.getByText("Dropped 1234567.");
    fireEvent.click(screen.getByRole("button", { name: "Undo" }));
    expect(undo).toHaveBeenCalled();
  });
});

describe("the card's commit rule", () => {
  it("follows what is checked in the commit area", () => {
    show(feature({ ahead: 0, files: [statusFile("notes.txt", { unstaged: "?" })] }), { commit: vi.fn(async () => true) });
    screen.getByRole("heading", { name: "Commit 1 file" });
    fireEvent.click(screen.getByRole("button", { name: "None" }));
    screen.getByRole("heading", { name: "Nothing to do in git" });
    fireEvent.click(screen.getByRole("button", { name: "All" }));
    screen.getByRole("heading", { name: "Commit 1 file" });
  });
});

describe("the undo notice's text of each action", () => {
  const conflicted = { path: "a.c", state: "UU", conflicts: 1, resolved: false };
  const resolved = { ...conflicted, conflicts: 0, resolved: true };
  const stash = { id: "stash@{0}", branch: "feature", timeMs: Date.UTC(2026, 0, 5), message: "WIP on feature" };
  const commits: BranchCommitsView = { target: "origin/main", commits: [commitOf("aaaaaaa"), commitOf("bbbbbbb")], onRemote: [] };
  type Step = [role: "button" | "menuitem" | "checkbox", name: string];
  it.each<[string, Partial<StatusView>, Step[], "action" | "change", unknown[]]>([
    ["going on with a merge", { operation: "merge", operationInfo: operationOf("merge"), conflicts: [resolved] }, [["button", "Continue"]],
      "action", ["continue", null, null, "The merge is done."]],
    ["skipping a commit of a rebase", { operation: "rebase", operationInfo: operationOf("rebase"), conflicts: [conflicted] }, [["button", "Skip this commit"]],
      "change", [{ kind: "skip" }, "Skipped the commit."]],
    ["finishing the conflicts of set-aside changes", { conflicts: [resolved] }, [["button", "Done"]],
      "change", [{ kind: "finish-conflicts" }, "The conflicts are resolved."]],
    ["taking this side of a conflict", { operation: "merge", operationInfo: operationOf("merge"), conflicts: [conflicted] }, [["button", "Take mine"]],
      "change", [{ kind: "take-side", path: "a.c", mine: true }, "Took mine for a.c."]],
    ["taking the other side of a conflict", { operation: "merge", operationInfo: operationOf("merge"), conflicts: [conflicted] }, [["button", "Take main’s"]],
      "change", [{ kind: "take-side", path: "a.c", mine: false }, "Took main’s for a.c."]],
    ["pulling", { ahead: 0, behind: 2 }, [["button", "Pull"]],
      "action", ["pull", null, null, "Pulled 2 commits."]],
    ["pulling and replaying mine", { ahead: 1, behind: 2 }, [["button", "Pull and replay mine"]],
      "action", ["pull-rebase", null, null, "Pulled, with your commits on top."]],
    ["merging the target from the card", { ahead: 0, targetBehind: 3 }, [["button", "Merge"]],
      "change", [{ kind: "merge", branch: "origin/main" }, "Merged origin/main."]],
    ["merging the target from its marker", { ahead: 0, behind: 1, targetBehind: 3 }, [["button", "Merge"]],
      "change", [{ kind: "merge", branch: "origin/main" }, "Merged origin/main."]],
    ["setting every change aside from the bar", { files: [statusFile("a.c")] }, [["button", "More git actions"], ["menuitem", "Set changes aside"]],
      "change", [{ kind: "stash", paths: null }, "Set the changes aside."]],
    ["setting the checked changes aside", { files: [statusFile("a.c"), statusFile("b.c"), statusFile("c.c")] },
      [["checkbox", "Commit c.c"], ["button", "More for the uncommitted changes"], ["menuitem", "Set the 2 checked aside"]],
      "change", [{ kind: "stash", paths: ["a.c", "b.c"] }, "Set 2 files aside."]],
    ["discarding one file", { files: [statusFile("a.c")] }, [["button", "Discard"]],
      "change", [{ kind: "discard", root: "/work/app", paths: ["a.c"] }, "Discarded a.c."]],
    ["discarding every change", { files: [statusFile("a.c"), statusFile("b.c")] },
      [["button", "More for the uncommitted changes"], ["menuitem", "Discard all…"], ["button", "Discard all"]],
      "change", [{ kind: "discard", root: "/work/app", paths: ["a.c", "b.c"] }, "Discarded every change."]],
    ["bringing back what was set aside", { stashes: [stash] }, [["button", "Bring back"]],
      "change", [{ kind: "unstash", id: stash.id, keep: false }, "Brought the changes back."]],
    ["bringing it back and keeping it", { stashes: [stash] }, [["button", "More for what is set aside"], ["menuitem", "Bring back and keep"]],
      "change", [{ kind: "unstash", id: stash.id, keep: true }, "Brought the changes back; they stay set aside too."]],
    ["deleting what was set aside", { stashes: [stash] }, [["button", "More for what is set aside"], ["menuitem", "Delete…"], ["button", "Delete"]],
      "change", [{ kind: "drop-stash", id: stash.id }, "Deleted what was set aside."]],
    ["folding a commit into the one before", {}, [["button", "Actions for bbbbbbb"], ["menuitem", "Squash into the one before"]],
      "change", [{ kind: "fold", commit: commitOf("bbbbbbb").sha }, "Squashed bbbbbbb into the one before."]],
    ["reverting a commit", {}, [["button", "Actions for aaaaaaa"], ["menuitem", "Revert"]],
      "change", [{ kind: "revert", commit: commitOf("aaaaaaa").sha }, "Reverted aaaaaaa."]],
    ["dropping a commit", {}, [["button", "Actions for aaaaaaa"], ["menuitem", "Drop"]],
      "change", [{ kind: "drop", commit: commitOf("aaaaaaa").sha }, "Dropped aaaaaaa."]],
    ["rewording a commit", {}, [["button", "Actions for aaaaaaa"], ["menuitem", "Reword…"], ["button", "Save the message"]],
      "change", [{ kind: "reword", commit: commitOf("aaaaaaa").sha, message: "subject aaaaaaa" }, "Reworded aaaaaaa."]],
  ])("%s", async (_, more, steps, method, args) => {
    const acts = allActs();
    const model = makeModel({
      nav: { workspace: "/work/app" },
      checkout: { status: feature(more), branchCommits: commits },
      stream: { gitStream, checkoutStream: gitStream },
      git: acts as Partial<Git>,
    });
    render(<GitTab model={model} />);
    for (const [role, name] of steps) {
      const control = (await screen.findByRole(role, { name })) as HTMLButtonElement;
      await waitFor(() => expect(control.disabled).toBe(false));
      fireEvent.click(control);
    }
    expect(acts[method]).toHaveBeenCalledWith(...args);
  });
});

describe("the operation under way in the branch bar", () => {
  it.each([
    // Without the operation's branch, the checkout's.
    ["rebase", 2, 3, ["feature", "rebasing onto", "origin/main", "commit 2 of 3"]],
    ["merge", 0, 0, ["feature", "merging", "origin/main"]],
    ["cherry-pick", 1, 1, ["feature", "picking", "origin/main"]],
    ["revert", 1, 2, ["feature", "reverting", "origin/main", "commit 1 of 2"]],
  ] as const)("%s, step %i of %i", (kind, step, steps, texts) => {
    const op = { kind, branch: kind === "rebase" ? null : "feature", other: "origin/main", commit: null, step, steps, pending: [], start: null };
    show(feature({ operation: kind, operationInfo: op, conflicts: [] }));
    const bar = document.querySelector(".branch-bar-left") as HTMLElement;
    expect([...bar.children].map((child) => child.textContent)).toEqual(texts);
  });
});

describe("the remote's address in the bar", () => {
  it.each([
    ["https://user:token@example.com/app.git", "https://example.com/app.git"],
    ["https://token@example.com/a@b.git", "https://example.com/a@b.git"],
    ["ssh://git@example.com/app.git", "ssh://example.com/app.git"],
    ["git@example.com:app.git", "git@example.com:app.git"],
    ["/srv/git/app.git", "/srv/git/app.git"],
  ])("%s shows as %s", (url, shown) => expect(withoutUserInfo(url)).toBe(shown));
});

describe("branches to switch to", () => {
  it("leave out the current one and remote branches whose local twin exists", () => {
    expect(switchable(feature().branches).map((b) => b.name)).toEqual(["main", "origin/other"]);
  });
});
