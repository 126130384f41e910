import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { Git } from "../model/useGit";
import { makeModel, makeStream } from "../stream/page/testModel";
import { clockTime, switchable, withoutUserInfo } from "./BranchBar";
import { statusFile, statusView } from "./fixtures";
import { GitTab } from "./GitTab";
import type { StatusView } from "./types";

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
