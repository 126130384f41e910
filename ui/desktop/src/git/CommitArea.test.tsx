import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { CommitArea, type CommitAreaProps } from "./CommitArea";
import { allActs, backendWith, commitOf, statusFile as file, statusView } from "./fixtures";
import type { StatusFileView, StatusView } from "./types";

afterEach(cleanup);

let checkouts = 0;
function mount(files: StatusFileView[], more: Partial<CommitAreaProps> = {}, status: Partial<StatusView> = {}) {
  // Each test its own checkout, since the choices are kept per checkout while the window lives.
  const props: CommitAreaProps = {
    status: statusView({ workspace: `/work/app${++checkouts}`, files, branch: "topic", target: "origin/main", ...status }),
    branchCommits: null,
    lastCommit: null,
    backend: backendWith(),
    acts: null,
    onTyping: vi.fn(),
    onOpenFile: vi.fn(),
    onRefresh: vi.fn(),
    ...more,
  };
  const view = render(<CommitArea {...props} />);
  return { props, ...view, again: (next: Partial<CommitAreaProps>) => view.rerender(<CommitArea {...props} {...next} />) };
}

const box = (name: string) => screen.getByRole("checkbox", { name: "Commit " + name }) as HTMLInputElement;
const behind = { relation: "behind" as const, recorded: "r", checked: "c" };

describe("the uncommitted list", () => {
  it("shows submodules with their branch, their changes indented below them and line totals", () => {
    mount([
      file("README.md", { additions: 2, deletions: 1 }),
      file("lib", { submodule: ["modified"], branch: "main", children: [file("src/x.c", { additions: 5, deletions: 0 }), file("inner", { submodule: ["modified"], branch: null, children: [file("y.c", { additions: 1, deletions: 1 })] })] }),
    ]);
    const head = screen.getByRole("heading", { name: "Uncommitted" }).parentElement!;
    expect(head.textContent).toContain("3 files");
    expect(head.textContent).toContain("+8 −2");
    expect(screen.getByText("submodule · on main").getAttribute("title")).toBe("A repository of its own, committed with the others");
    expect(screen.getByText("submodule · no branch").className).toContain("warn");
    const indent = (text: string) => parseInt((screen.getByText(text).closest("li") as HTMLElement).style.paddingLeft, 10);
    expect(indent("x.c")).toBeGreaterThan(indent("lib"));
    expect(indent("y.c")).toBeGreaterThan(indent("inner"));
  });

  it("warns of a stuck submodule, disables its box and leaves its changes out of the count", () => {
    const files = [file("a.rs", { additions: 1, deletions: 0 }), file("vendor", { submodule: ["commit", "modified"], branch: "main", sync: behind, children: [file("z.c", { additions: 9, deletions: 9 })] })];
    mount(files);
    expect(screen.getByText("behind the recorded commit").getAttribute("title")).toContain("Committing it would go back to the old one.");
    expect([box("vendor").disabled, box("vendor").checked, box("vendor").title]).toEqual([true, false, "Bring the submodule in step first"]);
    expect(box("vendor/z.c").disabled).toBe(true);
    expect(screen.getByRole("heading", { name: "Uncommitted" }).parentElement!.textContent).toContain("1 file+1 −0");
    expect(screen.queryByRole("button", { name: "Update" })).toBeNull();
    cleanup();
    const acts = allActs();
    mount(files, { acts });
    fireEvent.click(screen.getByRole("button", { name: "Update" }));
    expect(acts.updateSubmodules).toHaveBeenCalledWith(["vendor"]);
  });

  it("unfolds a new folder through new_files, and an unchecked folder leaves its files unchecked", async () => {
    const newFiles = vi.fn(async () => ["out/a.txt", "out/b.txt"]);
    mount([file("lib", { submodule: ["untracked"], branch: "main", children: [file("out/", { staged: "?", unstaged: "?" })] })], { backend: backendWith({ newFiles }) });
    fireEvent.click(box("lib/out/"));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Show the files of out/" })));
    expect(newFiles).toHaveBeenCalledWith(`/work/app${checkouts}/lib`, "out/");
    expect([box("lib/out/a.txt").checked, box("lib/out/b.txt").checked]).toEqual([false, false]);
    fireEvent.click(box("lib/out/a.txt"));
    expect(box("lib/out/a.txt").checked).toBe(true);
  });

  it("checks a submodule row by its changes, whatever None did to the row itself", () => {
    mount([file("lib", { submodule: ["modified"], branch: "main", children: [file("x.c"), file("y.c")] })]);
    fireEvent.click(screen.getByRole("button", { name: "None" }));
    fireEvent.click(box("lib/x.c"));
    fireEvent.click(box("lib/y.c"));
    expect([box("lib").checked, box("lib").indeterminate]).toEqual([true, false]);
    fireEvent.click(box("lib"));
    expect([box("lib/x.c").checked, box("lib/y.c").checked]).toEqual([false, false]);
  });

  it("draws 400 of 500 rows until asked", () => {
    const files = Array.from({ length: 499 }, (_, at) => file(`f${String(at).padStart(3, "0")}.txt`));
    mount([...files, file("zz.txt")]);
    // Rows counted by their role attribute: working out every element's role and name over 500 rows
    // takes seconds of a loaded machine, and the rows all say theirs.
    const list = screen.getByRole("tree", { name: "Uncommitted changes" });
    const rows = () => list.querySelectorAll('[role="treeitem"]').length;
    expect(rows()).toBe(400);
    fireEvent.click(screen.getByText("Show the rest (100 rows)", { selector: "button" }));
    expect(rows()).toBe(500);
  });

  it("filters past 12 changes and tells when nothing matches", () => {
    const typing = vi.fn();
    mount(
      Array.from({ length: 13 }, (_, at) => file(`src/m${at}.rs`)),
      { onTyping: typing },
    );
    fireEvent.change(screen.getByRole("searchbox", { name: "Filter files" }), { target: { value: "m1" } });
    expect(screen.getAllByRole("checkbox").length).toBe(4);
    fireEvent.change(screen.getByRole("searchbox", { name: "Filter files" }), { target: { value: "nothing" } });
    expect(screen.getByText("No changed file matches.")).toBeTruthy();
    expect(typing).toHaveBeenCalled();
  });

  it("shows only Uncommitted and nothing for a clean checkout", () => {
    mount([]);
    expect(screen.getByRole("region", { name: "Uncommitted" }).textContent).toBe("Uncommittednothing");
  });

  it("offers no action the program cannot run", () => {
    mount([file("a.rs"), file("new.txt", { staged: "?", unstaged: "?" }), file("s", { submodule: ["commit"], sync: behind, branch: "main" })]);
    // What is left opens the files, which works without any git command.
    expect(screen.queryAllByRole("button").map((b) => b.textContent)).toEqual(["All", "None", "a.rs", "new.txt"]);
    expect(screen.getByRole("textbox", { name: "Commit message" })).toBeTruthy();
  });
});

describe("the commit form", () => {
  it.each([
    { name: "every choice checked sends every listed path", uncheck: [], paths: ["a.rs", "b.rs"], files: 2 },
    { name: "one unchecked sends the others", uncheck: ["b.rs"], paths: ["a.rs"], files: 1 },
  ])("$name", async ({ uncheck, paths, files }) => {
    const acts = allActs();
    mount([file("a.rs"), file("b.rs")], { acts });
    for (const name of uncheck) fireEvent.click(box(name));
    fireEvent.change(screen.getByRole("textbox", { name: "Commit message" }), { target: { value: "  Fix the parser  " } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: /^Commit / })));
    expect(acts.commit).toHaveBeenCalledWith("Fix the parser", paths, files);
    expect((screen.getByRole("textbox", { name: "Commit message" }) as HTMLTextAreaElement).value).toBe("");
  });

  it("commits across repositories, and a submodule on no branch needs one", async () => {
    const acts = allActs();
    mount([file("a.rs"), file("lib", { submodule: ["modified"], branch: null, children: [file("x.c")] })], { acts }, { branch: null });
    fireEvent.change(screen.getByRole("textbox", { name: "Commit message" }), { target: { value: "Both" } });
    const button = screen.getByRole("button", { name: "Commit in 2 repositories" }) as HTMLButtonElement;
    expect(screen.getByText("One commit in each of lib, then one here that records them.")).toBeTruthy();
    expect(button.disabled).toBe(true);
    fireEvent.change(screen.getByPlaceholderText("branch-name"), { target: { value: "work" } });
    await act(async () => fireEvent.click(button));
    expect(acts.commitRepos).toHaveBeenCalledWith("Both", "work", [
      { submodule: "", paths: ["a.rs"] },
      { submodule: "lib", paths: ["x.c"] },
    ]);
  });

  it("changes the last commit: takes a file out, keeps the message, and goes back to what was checked", async () => {
    const head = "c".padEnd(40, "0");
    const acts = allActs();
    const last = { sha: head, message: "Parse the header", files: [{ path: "a.rs", op: "M", additions: 1, deletions: 0 }], pushed: true };
    mount([file("b.rs"), file("c.rs")], { acts, lastCommit: last, branchCommits: { target: "origin/main", commits: [commitOf("a"), commitOf("c")], onRemote: [] } }, { head });
    fireEvent.click(box("c.rs"));
    fireEvent.click(screen.getByRole("radio", { name: "Change the last commit" }));
    expect(screen.getByText(/It is on the remote: pushing replaces the remote branch\./)).toBeTruthy();
    expect((screen.getByRole("textbox", { name: "Commit message" }) as HTMLTextAreaElement).value).toBe("Parse the header");
    expect(screen.getByText("Check changes above to add them to it.")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Change c000000" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Take out" }));
    expect(screen.getByText("A commit needs at least one change.")).toBeTruthy();
    fireEvent.click(box("b.rs"));
    expect(screen.getByText("goes in")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Change c000000: add 1 file, take out 1 file" })));
    expect(acts.amend).toHaveBeenCalledWith({ add: ["b.rs"], takeOut: ["a.rs"], message: null }, "Changed c000000: add 1 file, take out 1 file.");
    // Back in new mode, what was checked before is checked again.
    expect([box("b.rs").checked, box("c.rs").checked]).toEqual([true, false]);
  });

  it("leaves amend mode with what was checked before and without the last message", () => {
    const head = "c".padEnd(40, "0");
    const last = { sha: head, message: "Parse", files: [], pushed: false };
    mount([file("b.rs"), file("c.rs")], { acts: allActs(), lastCommit: last, branchCommits: { target: null, commits: [commitOf("c")], onRemote: [] } }, { head });
    fireEvent.click(box("c.rs"));
    fireEvent.click(screen.getByRole("radio", { name: "Change the last commit" }));
    expect([box("b.rs").checked, box("c.rs").checked]).toEqual([false, false]);
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect([box("b.rs").checked, box("c.rs").checked, (screen.getByRole("textbox", { name: "Commit message" }) as HTMLTextAreaElement).value]).toEqual([true, false, ""]);
  });

  it("goes back to a new commit with the old choices when HEAD moves on during amend mode", () => {
    const head = "c".padEnd(40, "0");
    const last = { sha: head, message: "Parse", files: [], pushed: false };
    const commits = { target: null, commits: [commitOf("c")], onRemote: [] };
    const { props, again } = mount([file("b.rs"), file("c.rs")], { acts: allActs(), lastCommit: last, branchCommits: commits }, { head });
    fireEvent.click(box("c.rs"));
    fireEvent.click(screen.getByRole("radio", { name: "Change the last commit" }));
    const moved = commitOf("d");
    again({ status: { ...props.status, head: moved.sha }, lastCommit: { ...last, sha: moved.sha }, branchCommits: { ...commits, commits: [commitOf("c"), moved] } });
    again({ status: { ...props.status, head: moved.sha }, lastCommit: { ...last, sha: moved.sha }, branchCommits: { ...commits, commits: [commitOf("c")] } });
    expect([box("b.rs").checked, box("c.rs").checked]).toEqual([true, false]);
    expect(screen.getByPlaceholderText("What the change does, in a line")).toBeTruthy();
  });

  it("offers no amend when HEAD is not the branch's newest own commit", () => {
    const last = { sha: "x".padEnd(40, "0"), message: "Parse", files: [], pushed: false };
    mount([file("b.rs")], { acts: allActs(), lastCommit: last, branchCommits: { target: null, commits: [commitOf("c")], onRemote: [] } }, { head: last.sha });
    expect(screen.queryByRole("radio", { name: "Change the last commit" })).toBeNull();
  });

  it("reports typing in the message box", () => {
    const typing = vi.fn();
    mount([file("a.rs")], { onTyping: typing });
    fireEvent.keyDown(screen.getByRole("textbox", { name: "Commit message" }), { key: "F" });
    expect(typing).toHaveBeenCalledTimes(1);
  });
});

describe("the actions on the changes", () => {
  it("sets aside only the checked top-level paths, or everything, and discards all after asking", async () => {
    const acts = allActs();
    mount([file("a.rs"), file("b.rs"), file("new.txt", { staged: "?", unstaged: "?" })], { acts });
    fireEvent.click(box("b.rs"));
    fireEvent.click(screen.getByRole("button", { name: "More for the uncommitted changes" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Set the 2 checked aside" }));
    expect(acts.change).toHaveBeenCalledWith({ kind: "stash", paths: ["a.rs", "new.txt"] }, "Set 2 files aside.");
    fireEvent.click(screen.getByRole("button", { name: "More for the uncommitted changes" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Discard all…" }));
    const dialog = screen.getByRole("dialog", { name: "Discard every uncommitted change?" });
    expect(dialog.textContent).toContain("3 files go back to the last commit; new files are deleted.");
    await act(async () => fireEvent.click(within(dialog).getByRole("button", { name: "Discard all" })));
    expect(acts.change).toHaveBeenLastCalledWith({ kind: "discard", root: `/work/app${checkouts}`, paths: ["a.rs", "b.rs", "new.txt"] }, "Discarded every change.");
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("discards one row in its own repository", () => {
    const acts = allActs();
    mount([file("lib", { submodule: ["modified"], branch: "main", children: [file("x.c")] })], { acts });
    fireEvent.click(screen.getByRole("button", { name: "Discard" }));
    expect(acts.change).toHaveBeenCalledWith({ kind: "discard", root: `/work/app${checkouts}/lib`, paths: ["x.c"] }, "Discarded x.c.");
  });

  it.each([
    { name: "a new file", row: "Ignore… docs/a.txt", rules: ["/docs/a.txt", "*.txt", "/docs/"] },
    { name: "a folder holding one new file", row: "Ignore… docs/", rules: ["/docs/", "docs/"] },
  ])("suggests the rules for $name", ({ row, rules }) => {
    mount([file("docs/a.txt", { staged: "?", unstaged: "?" }), file("main.rs")], { backend: backendWith({ addIgnores: vi.fn() }) });
    const rowOf = row.endsWith("/") ? screen.getByText("docs/").closest("li")! : screen.getByRole("button", { name: "a.txt" }).closest("li")!;
    fireEvent.click(within(rowOf).getByRole("button", { name: "Ignore…" }));
    expect(screen.getAllByRole("textbox", { name: /^Rule / }).map((box) => (box as HTMLInputElement).value)).toEqual(rules);
  });

  it("offers no row action inside a stuck submodule", () => {
    mount([file("s", { submodule: ["commit", "modified"], sync: behind, branch: "main", children: [file("deep/x.c", { staged: "?", unstaged: "?" })] })], { acts: allActs(), backend: backendWith({ addIgnores: vi.fn() }) });
    expect(screen.queryByRole("button", { name: "Ignore…" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Discard" })).toBeNull();
  });

  it("suggests ignore rules for the new files left unchecked", () => {
    mount([file("main.rs"), ...["a.log", "b.log", "c.log"].map((path) => file(path, { staged: "?", unstaged: "?" }))], { backend: backendWith({ addIgnores: vi.fn() }) });
    for (const name of ["a.log", "b.log", "c.log"]) fireEvent.click(box(name));
    fireEvent.click(screen.getByRole("button", { name: "Ignore the 3 files you leave…" }));
    expect((screen.getByRole("textbox", { name: "Rule 1" }) as HTMLInputElement).value).toBe("*.log");
    expect(screen.queryByRole("textbox", { name: "Rule 2" })).toBeNull();
  });
});
