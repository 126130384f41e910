import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { BranchLog, type BranchLogProps } from "./BranchLog";
import { CopyDialog, TakeDialog } from "./dialogs";
import { allActs, backendWith, commitOf as commit, operationOf, statusFile, statusView } from "./fixtures";
import type { ConflictView, StatusView } from "./types";

afterEach(cleanup);

let checkouts = 0;
const remote = { name: "origin", url: "https://example.test/app.git" };
const onTopic = (more: Partial<StatusView> = {}) => statusView({ workspace: `/w/log${++checkouts}`, branch: "topic", target: "origin/main", remote, upstream: "origin/topic", ...more });
const three = { target: "origin/main", commits: [commit("a"), commit("b"), commit("c")], onRemote: [commit("a").sha] };
const menuOf = (short: string) => {
  fireEvent.click(screen.getByRole("button", { name: "Actions for " + short }));
  return within(screen.getByRole("menu")).getAllByRole("menuitem").map((item) => item.textContent);
};

function mount(more: Partial<BranchLogProps> = {}) {
  const props: BranchLogProps = {
    status: statusView(),
    branchCommits: null,
    lastCommit: null,
    submoduleBranches: [],
    backend: backendWith(),
    acts: null,
    gitStream: null,
    does: null,
    onError: vi.fn(),
    onTyping: vi.fn(),
    onOpenFile: vi.fn(),
    onOpenStream: vi.fn(),
    onRefresh: vi.fn(),
    ...more,
  };
  return { props, ...render(<BranchLog {...props} />) };
}

describe("the branch log", () => {
  it("lists the commits newest first with their stream badges", () => {
    mount({
      status: statusView({ workspace: "/w/log1", target: "origin/main", branch: "topic", head: "c".padEnd(40, "0") }),
      branchCommits: { target: "origin/main", commits: [commit("a"), commit("b", { streams: [{ id: "s1", title: "Parser" }] }), commit("c")], onRemote: [] },
      backend: backendWith({ gitCommitView: vi.fn() }),
    });
    const list = screen.getByRole("list", { name: "The branch's commits" });
    expect(within(list).getAllByRole("button", { name: /subject/ }).map((b) => b.textContent)).toEqual(["c subject c", "b subject b", "a subject a"]);
    expect(screen.getByRole("button", { name: "◆ Parser" })).toBeTruthy();
  });
});

describe("the commit rows", () => {
  it("mark what the remote lacks and put the upstream marker above the newest pushed commit", () => {
    mount({ status: onTopic({ ahead: 2 }), branchCommits: three });
    const list = screen.getByRole("list", { name: "The branch's commits" });
    expect(within(list).getAllByLabelText(/on the remote/).map((mark) => mark.getAttribute("aria-label"))).toEqual(["not on the remote", "not on the remote", "on the remote"]);
    const items = within(list).getAllByRole("listitem");
    expect(items[2].textContent).toMatch(/^origin\/topic 2 to push/);
    expect(screen.getByText("subject c").closest("[title]")?.getAttribute("title")).toContain(" · not on the remote yet");
  });

  it("leave out a badge for the git stream itself, and name an untitled one", () => {
    const streams = [
      { id: "own", title: "This one" },
      { id: "s2", title: "" },
    ];
    const open = vi.fn();
    mount({ status: onTopic(), branchCommits: { ...three, commits: [commit("a", { streams })] }, gitStream: { id: "own", title: "This one" }, onOpenStream: open });
    expect(screen.queryByRole("button", { name: "◆ This one" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "◆ Untitled stream" }));
    expect(open).toHaveBeenCalledWith("s2");
  });

  it("unfold into their files: the newest from the last commit at once, others through git_commit_view", async () => {
    let answer: (value: unknown) => void = () => undefined;
    const gitCommitView = vi.fn(() => new Promise((resolve) => (answer = resolve)));
    const last = { sha: commit("c").sha, message: "subject c", files: [{ path: "src/new.rs", op: "A", additions: 4, deletions: 0 }], pushed: false };
    mount({ status: onTopic(), branchCommits: three, lastCommit: last, backend: backendWith({ gitCommitView }) });
    fireEvent.click(screen.getByRole("button", { name: "c subject c" }));
    expect(screen.getByText("new.rs").closest("li")!.textContent).toBe("Asrc/new.rs+4 −0");
    expect(screen.getByTitle("new").textContent).toBe("A");
    fireEvent.click(screen.getByRole("button", { name: "b subject b" }));
    expect(screen.getByText("Reading the commit…")).toBeTruthy();
    expect(gitCommitView).toHaveBeenCalledWith(expect.stringMatching(/^\/w\/log/), commit("b").sha);
    await act(async () => answer({ sha: commit("b").sha, message: "m", files: [{ path: "gone.rs", op: "D", additions: 0, deletions: 7 }], pushed: true }));
    expect(screen.getByTitle("deleted").textContent).toBe("D");
    fireEvent.click(screen.getByRole("button", { name: "a subject a" }));
    await act(async () => answer(null));
    expect(screen.getByText("Its files could not be read.")).toBeTruthy();
  });

  it.each([
    { name: "without changes offered", acts: null, short: "c", items: ["Copy id"] },
    { name: "the newest commit", acts: allActs(), short: "c", items: ["Change files or message…", "Squash into the one before", "Revert", "Copy to another branch…", "New branch from here…", "Copy id", "Drop"] },
    { name: "the oldest commit", acts: allActs(), short: "a", items: ["Reword…", "Revert", "Copy to another branch…", "New branch from here…", "Copy id", "Drop"] },
  ])("offer their actions, $name", ({ acts, short, items }) => {
    Object.assign(navigator, { clipboard: { writeText: vi.fn(async () => undefined) } });
    const last = { sha: commit("c").sha, message: "subject c", files: [], pushed: false };
    mount({ status: onTopic({ head: commit("c").sha }), branchCommits: three, lastCommit: last, acts, onNewBranchFrom: vi.fn() });
    expect(menuOf(short)).toEqual(items);
  });

  it("copy the id and say so, keeping the menu open", async () => {
    const writeText = vi.fn(async () => undefined);
    Object.assign(navigator, { clipboard: { writeText } });
    mount({ status: onTopic(), branchCommits: three });
    menuOf("b");
    await act(async () => fireEvent.click(screen.getByRole("menuitem", { name: "Copy id" })));
    expect(writeText).toHaveBeenCalledWith(commit("b").sha);
    expect(screen.getByRole("menuitem", { name: "Copied" })).toBeTruthy();
  });

  it("drop with the notice text, and squash into the one before names it", () => {
    const acts = allActs();
    mount({ status: onTopic(), branchCommits: three, acts });
    menuOf("b");
    expect(screen.getByRole("menuitem", { name: "Squash into the one before" }).title).toBe("Folds it into a, which keeps its message");
    fireEvent.click(screen.getByRole("menuitem", { name: "Drop" }));
    expect(acts.change).toHaveBeenCalledWith({ kind: "drop", commit: commit("b").sha }, "Dropped b.");
  });
});

describe("the markers", () => {
  it.each([
    { name: "nothing offered", acts: null, more: { ahead: 2 }, buttons: [] },
    { name: "commits to push", acts: allActs(), more: { ahead: 2 }, buttons: ["Push", "Squash 3 commits…"] },
    { name: "the card already pushes", acts: allActs(), more: { ahead: 2 }, does: "push" as const, buttons: ["Squash 3 commits…"] },
    { name: "commits to pull", acts: allActs(), more: { behind: 2 }, buttons: ["Pull", "Squash 3 commits…"] },
    { name: "behind the target, clean", acts: allActs(), more: { targetBehind: 3 }, buttons: ["Squash 3 commits…", "Rebase", "Merge"] },
    { name: "behind the target, dirty", acts: allActs(), more: { targetBehind: 3, files: [statusFile("a.rs")] }, buttons: ["Squash 3 commits…"], note: "commit first" },
  ])("offer, $name, $buttons", ({ acts, more, does, buttons, note }) => {
    mount({ status: onTopic(more), branchCommits: three, acts, does: does ?? null });
    const markers = document.querySelectorAll(".git-marker");
    expect([...markers].flatMap((marker) => [...marker.querySelectorAll("button")].map((b) => b.textContent))).toEqual(buttons);
    if (note) expect(screen.getByText(note)).toBeTruthy();
  });

  it("tell how far the target is, and squash through the form", async () => {
    const acts = allActs();
    mount({ status: onTopic({ targetBehind: 3 }), branchCommits: three, acts });
    expect(document.querySelector(".git-marker.target")!.textContent).toMatch(/^origin\/main 3 new commits/);
    fireEvent.click(screen.getByRole("button", { name: "Squash 3 commits…" }));
    const box = screen.getByRole("textbox", { name: "Message of the squashed commit" }) as HTMLTextAreaElement;
    expect(box.value).toBe("subject a\n\n- subject a\n- subject b\n- subject c\n");
    expect(screen.getByText("The streams behind them stay linked.")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Squash 3 commits" })));
    expect(acts.squash).toHaveBeenCalledWith("origin/main", box.value, 3);
    expect(screen.queryByRole("textbox", { name: "Message of the squashed commit" })).toBeNull();
  });

  it("show no upstream marker without a remote", () => {
    mount({ status: onTopic({ remote: null, ahead: 2 }), branchCommits: three, acts: allActs() });
    expect(document.querySelector(".git-marker.upstream")).toBeNull();
    expect(screen.queryByRole("button", { name: "Push" })).toBeNull();
  });
});

describe("the set-aside changes", () => {
  it("name the branch of the program's own stash and bring it back", () => {
    const acts = allActs();
    mount({ status: onTopic({ stashes: [{ id: "s1", branch: "topic", timeMs: 1_700_000_000_000, message: "Quorvell: set aside" }] }), acts });
    expect(document.querySelector(".git-entry.stash")!.textContent).toContain("Set aside on topic");
    fireEvent.click(screen.getByRole("button", { name: "Bring back" }));
    expect(acts.change).toHaveBeenCalledWith({ kind: "unstash", id: "s1", keep: false }, "Brought the changes back.");
  });

  it("ask before deleting one", async () => {
    const acts = allActs();
    mount({ status: onTopic({ stashes: [{ id: "s1", branch: null, timeMs: 0, message: "WIP" }] }), acts });
    fireEvent.click(screen.getByRole("button", { name: "More for what is set aside" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Delete…" }));
    expect(screen.getByRole("dialog", { name: "Delete the set-aside changes?" }).textContent).toContain("They are gone for good.");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Delete" })));
    expect(acts.change).toHaveBeenCalledWith({ kind: "drop-stash", id: "s1" }, "Deleted what was set aside.");
  });

  it("offer nothing without changes", () => {
    mount({ status: onTopic({ stashes: [{ id: "s1", branch: null, timeMs: 0, message: "WIP" }] }) });
    expect(document.querySelector(".git-entry.stash button")).toBeNull();
  });
});

const conflict = (path: string, state: string, conflicts: number, resolved = false): ConflictView => ({ path, state, conflicts, resolved });

describe("the conflicts view", () => {
  const merge = (more: Partial<StatusView> = {}) =>
    onTopic({
      operation: "merge",
      operationInfo: operationOf("merge", { other: "feature" }),
      conflicts: [conflict("a.rs", "UU", 2), conflict("b.rs", "UU", 0), conflict("c.rs", "DU", 1), conflict("d.rs", "UU", 0, true)],
      ...more,
    });

  it("takes the log's place with each conflict's tag", () => {
    mount({ status: merge(), branchCommits: three });
    expect(screen.queryByRole("list", { name: "The branch's commits" })).toBeNull();
    expect(screen.getByText("Merging feature")).toBeTruthy();
    expect([...document.querySelectorAll(".conflicts-view .tag:not(:first-child)")].map((tag) => tag.textContent)).toEqual(["2 conflicts", "choose a side", "deleted here", "✓ resolved"]);
    expect(screen.queryByRole("button", { name: "Take mine" })).toBeNull();
  });

  it("takes a side when changes are offered", () => {
    const acts = allActs();
    const open = vi.fn();
    mount({ status: merge(), acts, onOpenFile: open });
    const row = screen.getByRole("button", { name: "a.rs" }).closest("li")!;
    fireEvent.click(within(row).getByRole("button", { name: "Take feature’s" }));
    expect(acts.change).toHaveBeenCalledWith({ kind: "take-side", path: "a.rs", mine: false }, "Took feature’s for a.rs.");
    expect(within(row).getByRole("button", { name: "Take mine" }).title).toBe("Use the file as topic has it, whole");
    fireEvent.click(within(row).getByRole("button", { name: "Open" }));
    expect(open).toHaveBeenCalledWith("a.rs", null);
  });

  it("shows a rebase stopped half way with the commits that wait and the new base", () => {
    mount({
      status: onTopic({
        operation: "rebase",
        operationInfo: operationOf("rebase", {
          other: "origin/main",
          commit: { sha: "2222222222", subject: "Second" },
          step: 2,
          steps: 3,
          pending: [{ sha: "3333333333", subject: "Third" }],
        }),
        conflicts: [conflict("a.rs", "UU", 1)],
        branches: [{ name: "origin/main", current: false, remote: true, upstream: null }],
      }),
      acts: allActs(),
    });
    expect(screen.getByText("2222222 Second")).toBeTruthy();
    expect(screen.getByText("Third").closest("li")!.textContent).toBe("3333333 Third waits");
    expect(screen.getByText("the new base").parentElement!.textContent).toBe("origin/main the new base");
    expect(screen.getByRole("button", { name: "Take main’s" })).toBeTruthy();
  });

  it("says when no conflict is left and counts the other files", () => {
    mount({ status: onTopic({ operation: "merge", operationInfo: operationOf("merge"), files: [statusFile("x.rs"), statusFile("y.rs")] }) });
    expect(screen.getByText("No conflict is left.")).toBeTruthy();
    expect(screen.getByText("2 other files without conflicts.")).toBeTruthy();
  });
});

describe("taking from another branch", () => {
  const status = () => onTopic({ branches: ["topic", "main", "feature"].map((name, at) => ({ name, current: at === 0, remote: false, upstream: null })) });

  it("reads the picked branch and cherry-picks the checked commits oldest first", async () => {
    const view = {
      branch: "feature",
      commits: ["f3", "f2", "f1"].map((sha) => ({ commit: commit(sha), conflicts: sha === "f2" ? ["src/parse.rs"] : [] })),
      more: true,
      mergeConflicts: ["src/parse.rs"],
    };
    let answer: (value: unknown) => void = () => undefined;
    const gitOtherBranch = vi.fn(() => new Promise((resolve) => (answer = resolve)));
    const acts = allActs();
    const close = vi.fn();
    render(<TakeDialog status={status()} backend={backendWith({ gitOtherBranch })} acts={acts} onClose={close} />);
    expect(within(screen.getByRole("listbox", { name: "From" })).getAllByRole("option").map((o) => o.textContent)).toEqual(["main", "feature"]);
    fireEvent.change(screen.getByRole("listbox", { name: "From" }), { target: { value: "feature" } });
    expect(screen.getByText("Reading feature…")).toBeTruthy();
    await act(async () => answer(view));
    expect(screen.getByText("conflicts in parse.rs").title).toBe("You resolve it after: src/parse.rs");
    expect(screen.getByText("Only its newest 3 commits are listed.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Merge the whole branch" }).title).toBe("Conflicts in src/parse.rs: you resolve them after");
    expect((screen.getByRole("button", { name: "Cherry-pick" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("checkbox", { name: "Take f3" }));
    fireEvent.click(screen.getByRole("checkbox", { name: "Take f1" }));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Cherry-pick 2 commits" })));
    expect(acts.change).toHaveBeenCalledWith({ kind: "cherry-pick", commits: [commit("f1").sha, commit("f3").sha] }, "Cherry-picked 2 commits.");
    expect(close).toHaveBeenCalled();
  });

  it.each([
    { name: "nothing new", reply: async () => ({ branch: "main", commits: [], more: false, mergeConflicts: [] }), text: "topic has everything main has." },
    { name: "a failed read", reply: async () => Promise.reject(new Error("Error: git: there is no branch main")), text: "git: there is no branch main" },
  ])("tells of $name", async ({ reply, text }) => {
    render(<TakeDialog status={status()} backend={backendWith({ gitOtherBranch: vi.fn(reply) })} acts={allActs()} onClose={vi.fn()} />);
    await act(async () => fireEvent.change(screen.getByRole("listbox", { name: "From" }), { target: { value: "main" } }));
    expect(screen.getByText(text)).toBeTruthy();
  });

  it("closes on Escape and on a click beside it", () => {
    const close = vi.fn();
    render(<TakeDialog status={status()} backend={backendWith({ gitOtherBranch: vi.fn() })} acts={allActs()} onClose={close} />);
    fireEvent.keyDown(document, { key: "Escape" });
    fireEvent.mouseDown(document.querySelector(".overlay")!);
    fireEvent.mouseDown(screen.getByRole("dialog"));
    expect(close).toHaveBeenCalledTimes(2);
  });

  it("says so when there is no other branch", () => {
    render(<TakeDialog status={onTopic({ branches: [{ name: "topic", current: true, remote: false, upstream: null }] })} backend={backendWith({ gitOtherBranch: vi.fn() })} acts={allActs()} onClose={vi.fn()} />);
    expect(screen.getByText("There is no other branch.")).toBeTruthy();
  });
});

describe("copying a commit to another branch", () => {
  it("copies to a new branch from the picked start, and its notice names the commit the copy made", async () => {
    const acts = allActs();
    const close = vi.fn();
    const branches = ["topic", "main"].map((name, at) => ({ name, current: at === 0, remote: false, upstream: null }));
    render(<CopyDialog status={onTopic({ branches, target: "main" })} commit={commit("c")} acts={acts} onClose={close} />);
    fireEvent.change(screen.getByRole("combobox", { name: "To" }), { target: { value: "\0new" } });
    fireEvent.change(screen.getByRole("textbox", { name: "Branch name" }), { target: { value: "side" } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy" })));
    const [change, what] = vi.mocked(acts.change!).mock.calls[0];
    expect(change).toEqual({ kind: "copy-to-branch", commit: commit("c").sha, branch: "side", from: "main" });
    const made = "d".repeat(40);
    expect(typeof what === "function" && what({ head: "h", was: "h", keepsFiles: false, conflicts: [], restore: null, root: null, made })).toBe(
      "Copied " + commit("c").short + " to side as ddddddd.",
    );
    expect(close).toHaveBeenCalled();
  });
});

describe("with only the reads the program serves today", () => {
  const today = () => backendWith({ gitCommitView: vi.fn(async () => null), newFiles: vi.fn(async () => []), ignorePreview: vi.fn(async () => []), addIgnores: vi.fn() });
  const controls = () => {
    const names = screen.queryAllByRole("button").map((b) => b.getAttribute("aria-label") ?? b.textContent);
    for (const menu of screen.queryAllByRole("button", { name: /^(Actions for|More for)/ })) {
      fireEvent.click(menu);
      names.push(...within(screen.getByRole("menu")).getAllByRole("menuitem").map((item) => "menu: " + item.textContent));
      fireEvent.click(menu);
    }
    return names;
  };

  it.each([
    {
      name: "a dirty checkout with submodules, a stash and commits",
      status: onTopic({
        ahead: 1,
        targetBehind: 2,
        stashes: [{ id: "s1", branch: "topic", timeMs: 0, message: "WIP" }],
        files: [
          statusFile("out/", { staged: "?", unstaged: "?" }),
          statusFile("stuck", { submodule: ["commit"], sync: { relation: "behind", recorded: "r", checked: "c" }, branch: "main" }),
          statusFile("lib", { submodule: ["modified"], branch: "main", children: [statusFile("x.c")] }),
        ],
      }),
      controls: ["All", "None", "x.c", "Show the files of out/", "Ignore…", "b subject b", "Actions for b", "a subject a", "Actions for a", "menu: Copy id", "menu: Copy id"],
    },
    {
      name: "a merge stopped on conflicts",
      status: onTopic({ operation: "merge", operationInfo: operationOf("merge"), conflicts: [{ path: "a.rs", state: "UU", conflicts: 1, resolved: false }] }),
      controls: ["a.rs", "Open"],
    },
  ])("each control of $name acts", ({ status, controls: expected }) => {
    Object.assign(navigator, { clipboard: { writeText: vi.fn(async () => undefined) } });
    mount({ status, branchCommits: { target: "origin/main", commits: [commit("a"), commit("b")], onRemote: [] }, backend: today(), acts: { working: false } });
    expect(controls()).toEqual(expected);
  });
});
