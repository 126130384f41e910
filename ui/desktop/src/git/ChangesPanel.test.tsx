import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { makeModel } from "../stream/page/testModel";
import { ChangesPanel } from "./ChangesPanel";
import { statusFile, statusView } from "./fixtures";
import type { StatusFile } from "./tree";

const file = statusFile;

function mount(files: StatusFile[], backend: Record<string, unknown> = {}, seenLate: string | null = null) {
  const model = makeModel({
    nav: { workspace: "/work/app", wsState: { workspace: "/work/app", branch: "main", target: "main", stream: null, seenLate } },
    checkout: { status: statusView({ files }) },
    backend: { addIgnores: vi.fn(async () => "/work/app/.gitignore"), ...backend },
  });
  render(<ChangesPanel model={model} onHide={vi.fn()} />);
  return model;
}

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("the Changes panel", () => {
  it("shows a lone file deep in folders under one joined folder row, and opens it in the diff viewer", () => {
    const model = mount([file("src/app/main.rs")]);
    expect(screen.getByRole("button", { name: "▾ src/app" })).toBeTruthy();
    expect(document.querySelector(".changes-where")?.textContent).toBe("in app on main");
    fireEvent.click(screen.getByRole("button", { name: "main.rs" }));
    expect(model.changes.showWorktree).toHaveBeenCalledWith("src/app/main.rs", null);
    fireEvent.click(screen.getByRole("button", { name: "View diff" }));
    expect(model.changes.showWorktree).toHaveBeenLastCalledWith(null, null);
  });

  it("says once, for a checkout too big to watch, that changes made outside show late and when", () => {
    mount([file("a.txt")], {}, "it has more than 20000 folders");
    expect([...document.querySelectorAll(".changes-late")].map((note) => note.textContent)).toEqual([
      "Changes made outside Quorvell show here late, since it has more than 20000 folders: when you come back to the window, or when git's index, HEAD or a branch moves.",
    ]);
    cleanup();
    mount([file("a.txt")]);
    expect(document.querySelector(".changes-late")).toBeNull();
  });

  it("starts with every folder folded above 150 changes", () => {
    mount(Array.from({ length: 151 }, (_, at) => file(`f${at % 3}/x${at}.txt`)));
    expect(screen.getByText("151 files")).toBeTruthy();
    expect(screen.queryByText("x0.txt")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "▸ f0" }));
    expect(screen.getByText("x0.txt")).toBeTruthy();
  });

  it("lists a file that the rules now cover only under “No longer tracked”", () => {
    mount([file("kept.txt"), file("build.log", { untracking: true })]);
    expect(screen.getByText("1 file")).toBeTruthy();
    expect(screen.queryByText("build.log")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "No longer tracked 1" }));
    expect(screen.getByText("build.log")).toBeTruthy();
  });

  it("reads a new folder's files when it is first unfolded", async () => {
    const newFiles = vi.fn(async () => ["out/a.txt", "out/b/c.txt"]);
    const model = mount([file("out/", { staged: "?", unstaged: "?" })], { newFiles });
    expect(screen.getByText("new folder")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "▸" })));
    expect(newFiles).toHaveBeenCalledWith("/work/app", "out/");
    fireEvent.click(screen.getByRole("button", { name: "b/c.txt" }));
    expect(model.changes.showWorktree).toHaveBeenCalledWith("out/b/c.txt", null);
  });

  it("ignores a new file with the switched-on rules, per group, and reads the status again", async () => {
    vi.useFakeTimers();
    const ignorePreview = vi.fn(async (_root: string, rules: string[]) => rules.map((rule) => (rule === "*.txt" ? [4, 1] : [1, 0])));
    const model = mount([file("logs/today.txt", { staged: "?", unstaged: "?" })], { ignorePreview });
    // The folder offers its own rules; the file's "Ignore…" comes after it.
    const [, ofFile] = screen.getAllByRole("button", { name: "Ignore…" });
    fireEvent.click(ofFile);
    const dialog = screen.getByRole("dialog", { name: "Ignore files" });
    await act(() => vi.advanceTimersByTimeAsync(300));
    expect(ignorePreview).toHaveBeenCalledWith("/work/app", ["/logs/today.txt", "*.txt", "/logs/"]);
    expect(within(dialog).getByText("every .txt file · 4 files (1 tracked stay tracked)")).toBeTruthy();
    // Editing a switched-off rule switches it on; an emptied rule is neither counted nor sent.
    fireEvent.change(within(dialog).getByRole("textbox", { name: "Rule 2" }), { target: { value: "*.log" } });
    fireEvent.change(within(dialog).getByRole("textbox", { name: "Rule 1" }), { target: { value: " " } });
    expect(within(dialog).getByRole("checkbox", { name: "Ignore *.log" })).toHaveProperty("checked", true);
    expect(within(dialog).getByRole("button", { name: "Add 1 rule" })).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("radio", { name: /Only on this computer/ }));
    await act(async () => fireEvent.click(within(dialog).getByRole("button", { name: "Add 1 rule" })));
    expect(model.backend.addIgnores).toHaveBeenCalledWith("/work/app", ["*.log"], true);
    expect(model.checkout.refresh).toHaveBeenCalled();
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("keeps the dialog open with the error when adding fails", async () => {
    const model = mount([file("a.txt", { staged: "?", unstaged: "?" })], { addIgnores: vi.fn(async () => Promise.reject(new Error("Error: io: read-only file system"))) });
    fireEvent.click(screen.getByRole("button", { name: "Ignore…" }));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Add 1 rule" })));
    expect(screen.getByText("io: read-only file system")).toBeTruthy();
    expect(model.checkout.refresh).not.toHaveBeenCalled();
  });
});
