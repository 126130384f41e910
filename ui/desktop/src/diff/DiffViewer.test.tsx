import { EditorView } from "@codemirror/view";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { Changes } from "../model/app";
import type { ChangesTarget, ScopeId } from "../model/changes";
import { makeModel, makeStream } from "../stream/page/testModel";
import { edge as archEdge, emptyCode, module as archModule, view as archView } from "../architecture/fixtures";
import { DiffViewer } from "./DiffViewer";
import { diffView, fileDiff, step } from "./fixtures";
import type { DiffView } from "./types";

afterEach(() => {
  cleanup();
  window.localStorage.clear();
});

const target = (diff: DiffView | null, more: Partial<ChangesTarget> = {}): ChangesTarget => ({
  title: "Changes so far",
  context: null,
  stream: "s1",
  scope: "stream",
  turn: null,
  worktree: false,
  focus: null,
  diff,
  steps: null,
  error: null,
  refreshing: false,
  ...more,
});

function mount(shown: ChangesTarget, more: { backend?: Record<string, unknown>; changes?: Partial<Changes> } = {}) {
  const model = makeModel({
    nav: { workspace: "/work/app", streams: [makeStream({ id: "s1" })] },
    changes: { changes: shown, ...more.changes },
    backend: more.backend ?? {},
  });
  const view = render(<DiffViewer model={model} />);
  return { model, view };
}

// Boxes 600 pixels high that are watched for size, so that the viewer draws only what is near its views.
function withLayout() {
  vi.stubGlobal(
    "ResizeObserver",
    class {
      observe() {}
      unobserve() {}
      disconnect() {}
    },
  );
  return vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(600);
}

// Cards told by hand whether they are near the view, each near or not from the start.
function watchNear(atFirst: boolean) {
  const watched: { element: Element; tell: IntersectionObserverCallback }[] = [];
  vi.stubGlobal(
    "IntersectionObserver",
    class {
      constructor(private tell: IntersectionObserverCallback) {}
      observe(element: Element) {
        watched.push({ element, tell: this.tell });
        if (atFirst) this.tell([{ isIntersecting: true } as IntersectionObserverEntry], this as unknown as IntersectionObserver);
      }
      disconnect() {}
    },
  );
  return {
    tell: (card: string, near: boolean) => {
      for (const { tell } of watched.filter((w) => w.element.getAttribute("aria-label") === card))
        act(() => tell([{ isIntersecting: near } as IntersectionObserverEntry], {} as IntersectionObserver));
    },
  };
}

const press = (key: string, init: KeyboardEventInit = {}) => act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key, ...init })));
const cards = () => screen.getAllByRole("region").map((card) => card.getAttribute("aria-label"));

describe("the diff viewer", () => {
  it("marks the current file viewed with v and goes on to the next, keeping the marks", () => {
    const diff = diffView([fileDiff("a.txt"), fileDiff("b.txt"), fileDiff("c.txt")]);
    const { model } = mount(target(diff));
    expect(screen.getByRole("heading").textContent).toBe("Changes so far");
    expect(screen.getByText("0 of 3 viewed")).toBeTruthy();
    press("v");
    press("v");
    expect(screen.getByText("2 of 3 viewed")).toBeTruthy();
    expect(JSON.parse(window.localStorage.getItem("diff-viewed:s1")!)).toHaveLength(2);
    expect(document.querySelector(".diff-end")?.textContent).toMatch(/^2 of 3 files viewed\. Go to the first not viewed v marks/);
    // A viewed card folds.
    expect(screen.queryByText("+new a.txt")).toBeNull();
    expect(screen.getByText("+new c.txt")).toBeTruthy();
    press("Escape");
    expect(model.changes.close).toHaveBeenCalled();
  });

  it("takes a file whose patch changed since it was marked as not viewed", () => {
    window.localStorage.setItem("diff-viewed:s1", "[]");
    const first = mount(target(diffView([fileDiff("a.txt"), fileDiff("b.txt")])));
    press("v");
    first.view.unmount();
    mount(target(diffView([fileDiff("a.txt", { patch: "@@ -1 +1 @@\n-x\n+y\n" }), fileDiff("b.txt")])));
    expect(screen.getByText("0 of 2 viewed")).toBeTruthy();
  });

  it("shows the unchanged lines of a gap once the file's text is read", async () => {
    const fileText = vi.fn(async () => "one\ntwo\nthree\nfour\nFIVE\nsix\n");
    mount(target(diffView([fileDiff("a.txt", { patch: "@@ -5 +5 @@\n-five\n+FIVE\n" })])), { backend: { fileText } });
    expect(screen.getByRole("button", { name: "Show the rest of the file" })).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Show 4 unchanged lines" })));
    expect(fileText).toHaveBeenCalledWith({ stream: "s1" }, null, "b".repeat(40));
    const rows = screen.getAllByRole("row").map((row) => row.getAttribute("data-address"));
    expect(rows.slice(0, 5)).toEqual(["1:1", "2:2", "3:3", "4:4", ":"]);
    // The text is known now: the last gap has its size.
    expect(screen.getByRole("button", { name: "Show 1 unchanged line" })).toBeTruthy();
  });

  it("finds in the changes, narrowing the files and lines to the hits", () => {
    const diff = diffView([fileDiff("a.txt", { patch: "@@ -1,2 +1,2 @@\n keep\n-Needle\n+pin\n" }), fileDiff("b.txt")]);
    mount(target(diff));
    fireEvent.change(screen.getByRole("searchbox", { name: "Find in the changes (Ctrl+F)" }), { target: { value: "needle" } });
    expect(cards()).toEqual(["a.txt"]);
    expect(screen.getByText("0 of 1")).toBeTruthy();
    fireEvent.keyDown(screen.getByRole("searchbox", { name: "Find in the changes (Ctrl+F)" }), { key: "Enter" });
    expect(screen.getByText("1 of 1")).toBeTruthy();
    fireEvent.change(screen.getByRole("searchbox", { name: "Find in the changes (Ctrl+F)" }), { target: { value: "Pin" } });
    expect(screen.getByText("Nothing matches “Pin”.")).toBeTruthy();
    // Escape clears the find first.
    press("Escape");
    expect(cards()).toEqual(["a.txt", "b.txt"]);
  });

  it("shows only a picked file, and all again when it is picked again", () => {
    mount(target(diffView([fileDiff("src/a.txt"), fileDiff("b.txt")])));
    const list = screen.getByRole("navigation", { name: "Files" });
    fireEvent.click(within(list).getAllByRole("button")[0]);
    expect(screen.getByText("Showing only src/a.txt").textContent).toContain("src/a.txt");
    expect(cards()).toEqual(["src/a.txt"]);
    press("n");
    expect(cards()).toEqual(["b.txt"]);
    fireEvent.click(screen.getByRole("button", { name: "Show all files" }));
    expect(cards()).toEqual(["src/a.txt", "b.txt"]);
  });

  it.each<[string, ChangesTarget, () => void]>([
    ["a picked file", target(diffView([fileDiff("a.txt"), fileDiff("b.txt")])), () => fireEvent.click(within(screen.getByRole("navigation", { name: "Files" })).getAllByRole("button")[0])],
    [
      "a picked turn",
      target(null, { steps: [step("t1", [fileDiff("a.txt")]), step("t2", [fileDiff("b.txt"), fileDiff("c.txt")])], scope: "turns", title: "By turn" }),
      () => fireEvent.click(within(screen.getByRole("navigation", { name: "Files" })).getAllByRole("button", { name: /Turn at/ })[0]),
    ],
  ])("counts at its end only the files it shows, with %s", (_, shown, pick) => {
    mount(shown);
    pick();
    expect(cards()).toEqual(["a.txt"]);
    expect(screen.queryByText(/files? to look at/)).toBeNull();
    fireEvent.click(within(screen.getAllByRole("region")[0]).getByRole("checkbox"));
    expect(screen.queryByText(/viewed\./)).toBeNull();
  });

  // The checkout holds a.txt and b.txt not committed; a.txt is as the diff's end left it, b.txt is not.
  const uncommitted = { status: { files: [{ path: "a.txt" }, { path: "b.txt" }] } as never };
  const openDiff = diffView([fileDiff("a.txt", { newBlob: "1".repeat(40), uncommitted: true }), fileDiff("b.txt", { newBlob: "9".repeat(40), uncommitted: true })]);
  const ended = [fileDiff("a.txt", { newBlob: "1".repeat(40) }), fileDiff("b.txt", { newBlob: "2".repeat(40) })];
  it.each<[string, ChangesTarget, string[]]>([
    ["a turn, whose end holds what was not committed then", target(diffView(ended), { scope: null, turn: "t1" }), ["b.txt"]],
    ["the turns", target(null, { steps: [step("t1", ended)], scope: "turns" }), ["b.txt"]],
    ["what lands, which holds only commits", target(diffView(ended), { scope: "branch" }), ["a.txt", "b.txt"]],
  ])("tags as changed since, in %s, the files whose version in the checkout the diff does not show", async (_, shown, tagged) => {
    const backend = {
      diskFile: vi.fn(),
      saveEdits: vi.fn(),
      fileText: vi.fn(),
      workspaceDiff: vi.fn(async () => openDiff),
    };
    const model = makeModel({
      nav: { workspace: "/work/app", streams: [makeStream({ id: "s1" })], wsState: { stream: "s1" } as never },
      changes: { changes: shown },
      checkout: uncommitted,
      backend,
    });
    render(<DiffViewer model={model} />);
    await act(async () => undefined);
    const taggedCards = screen
      .getAllByRole("region")
      .filter((card) => within(card).queryByRole("button", { name: /changed since/ }))
      .map((card) => card.getAttribute("aria-label"));
    expect(taggedCards).toEqual(tagged);
  });

  it("offers the stream's scopes as tabs, and puts a submodule's files under its heading", () => {
    const diff = diffView([fileDiff("a.txt"), fileDiff("lib", { pointer: true, op: "M" }), fileDiff("lib/x.c", { submodule: "lib" })], [{ path: "lib", branch: null, from: "1".repeat(40), to: "2".repeat(40), commits: ["abc fix"], unrecorded: true, uncommitted: 0, note: null }]);
    const showChanges = vi.fn();
    mount(target(diff, { scope: "branch", title: "What lands" }), { changes: { scopesOf: vi.fn((): ScopeId[] => ["branch", "turns"]), showChanges } });
    expect(screen.queryByRole("heading")).toBeNull();
    fireEvent.click(screen.getByRole("tab", { name: "By turn" }));
    expect(showChanges).toHaveBeenCalledWith("s1", "turns", null);
    expect(screen.getByText("2 files in 2 repositories")).toBeTruthy();
    const group = screen.getByRole("button", { name: /^lib/ });
    expect(group.textContent).toBe("lib detached at 2222222 · 1 commit not recorded yet");
    expect(group.getAttribute("title")).toContain("moves from 1111111 to 2222222");
  });

  it("reads on in a cut patch", async () => {
    const fileHunks = vi.fn(async () => ({ text: "+third\n", done: true }));
    const file = fileDiff("big.txt", { op: "A", oldBlob: null, patch: "@@ -0,0 +1,3 @@\n+first\n+second\n", truncated: true, patchLines: 4 });
    mount(target(diffView([file])), { backend: { fileHunks } });
    await act(async () => undefined);
    expect(fileHunks).toHaveBeenCalledWith({ stream: "s1" }, null, null, "b".repeat(40), 3, 524288);
    expect(screen.getAllByRole("row").map((row) => row.getAttribute("data-address"))).toEqual([":", ":1", ":2", ":3"]);
    expect(screen.queryByText("More of the diff below")).toBeNull();
  });

  it.each([
    { target: target(null), text: "Loading…" },
    { target: target(null, { error: "no turn in this stream has finished yet" }), text: "no turn in this stream has finished yet" },
    { target: target(diffView([])), text: "No file changes." },
    { target: target(null, { steps: [], scope: "commits" }), text: "The branch has no commits of its own yet." },
    { target: target(diffView([fileDiff("logo.png", { binary: true, patch: "" })])), text: "Binary file changed." },
  ])("shows “$text”", ({ target: shown, text }) => {
    mount(shown);
    expect(screen.getByText(text)).toBeTruthy();
  });

  it("puts a line back in the checkout, with an undo at the top", async () => {
    const diskFile = vi.fn(async () => ({ path: "a.txt", text: "keep\nnew line\n", version: "v1" }));
    const saveEdits = vi.fn(async (_at: unknown, writes: { path: string }[]) => writes.map((w, at) => ({ path: w.path, version: "v" + (2 + at) })));
    const file = fileDiff("a.txt", { patch: "@@ -1 +1,2 @@\n keep\n+new line\n", additions: 1, deletions: 0 });
    const { model } = mount(target(diffView([file]), { stream: null, scope: null, worktree: true, title: "Not committed yet" }), {
      backend: { diskFile, saveEdits, fileText: vi.fn(async () => "") },
    });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Revert line 2" })));
    expect(saveEdits).toHaveBeenCalledWith({ workspace: "/work/app" }, [{ path: "a.txt", version: "v1", text: "keep\n" }]);
    expect(screen.getByText(/Took line 2 out of a\.txt\./)).toBeTruthy();
    expect(model.changes.reloadChanges).toHaveBeenCalled();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Undo" })));
    expect(saveEdits).toHaveBeenLastCalledWith({ workspace: "/work/app" }, [{ path: "a.txt", version: "v2", text: "keep\nnew line\n" }]);
    expect(screen.queryByText(/Took line 2/)).toBeNull();
  });

  it("writes nothing back when the lines read differently now", async () => {
    const saveEdits = vi.fn();
    const file = fileDiff("a.txt", { patch: "@@ -1 +1,2 @@\n keep\n+new line\n" });
    mount(target(diffView([file]), { stream: null, scope: null, worktree: true }), {
      backend: { diskFile: vi.fn(async () => ({ path: "a.txt", text: "other\n", version: "v1" })), saveEdits, fileText: vi.fn() },
    });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Revert line 2" })));
    expect(saveEdits).not.toHaveBeenCalled();
    expect(screen.getByText("a.txt reads differently in your checkout now, so these lines cannot be put back from here. Use Edit on the file instead.")).toBeTruthy();
  });

  it("draws a card's patch only once it comes near the view, keeping its place meanwhile", () => {
    const near = watchNear(false);
    try {
      mount(target(diffView([fileDiff("a.txt"), fileDiff("b.txt")])));
      expect(screen.queryAllByRole("row")).toHaveLength(0);
      expect(document.querySelectorAll(".card-placeholder")).toHaveLength(2);
      near.tell("a.txt", true);
      expect(screen.getAllByRole("table").map((table) => table.getAttribute("aria-label"))).toEqual(["Changes of a.txt"]);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("draws only the cards near the view, and the find brings a far card's hit in, opening the card", async () => {
    const height = withLayout();
    try {
      const names = Array.from({ length: 300 }, (_, n) => `f${n}.txt`);
      mount(target(diffView(names.map((name) => fileDiff(name)))));
      const main = document.querySelector<HTMLElement>(".diff-main")!;
      let top = 0;
      Object.defineProperty(main, "scrollTop", { get: () => top, set: (value: number) => (top = value) });
      // The column moves up as the box scrolls down.
      main.querySelector(".card-column")!.getBoundingClientRect = () => new DOMRect(0, -top, 800, 0);
      expect(cards()).toContain("f0.txt");
      expect(cards()).not.toContain("f299.txt");
      const find = screen.getByRole("searchbox", { name: "Find in the changes (Ctrl+F)" });
      fireEvent.change(find, { target: { value: "new f2" } });
      // Backwards from the start is the last hit, in the last file, far below and folded.
      fireEvent.keyDown(find, { key: "Enter", shiftKey: true });
      act(() => void fireEvent.scroll(main));
      // The view is read in the frame after the scrolling.
      await act(() => new Promise((done) => requestAnimationFrame(done)));
      await act(() => new Promise((done) => setTimeout(done, 100)));
      expect(top).toBeGreaterThan(0);
      expect(cards()).not.toContain("f2.txt");
      expect(document.querySelector(".find-hit.current")?.closest(".file-card")?.getAttribute("aria-label")).toBe("f299.txt");
    } finally {
      height.mockRestore();
      vi.unstubAllGlobals();
    }
  });

  it("draws a long patch's rows only near the view, and those the view reaches as it scrolls", async () => {
    const height = withLayout();
    try {
      const lines = Array.from({ length: 3000 }, (_, n) => `+line ${n + 1}\n`).join("");
      const file = fileDiff("long.txt", { op: "A", oldBlob: null, patch: "@@ -0,0 +1,3000 @@\n" + lines, additions: 3000, deletions: 0, patchLines: 3001 });
      mount(target(diffView([file])));
      const main = document.querySelector<HTMLElement>(".diff-main")!;
      let top = 0;
      Object.defineProperty(main, "scrollTop", { get: () => top, set: (value: number) => (top = value) });
      const drawn = () => screen.getAllByRole("row").map((row) => row.getAttribute("data-address"));
      // What is not drawn stands in at the rows' height, so the patch is as long as if drawn in full.
      const standIn = () => [...document.querySelectorAll<HTMLElement>(".patch-spacer")].reduce((sum, spacer) => sum + parseFloat(spacer.style.height), 0);
      expect(drawn()).toContain(":1");
      expect(drawn()).not.toContain(":1500");
      expect(standIn()).toBe((3001 - drawn().length) * 18);

      // Halfway down the patch's blocks have moved up by as much.
      top = 1500 * 18;
      document.querySelector(".patch-blocks")!.getBoundingClientRect = () => new DOMRect(0, -top, 800, 0);
      act(() => void fireEvent.scroll(main));
      await act(() => new Promise((done) => requestAnimationFrame(done)));
      expect(drawn()).toContain(":1500");
      expect(drawn()).not.toContain(":1");
      // Blocks of 150 rows are drawn while within 1600 pixels of the 600-pixel view, no more.
      const numbers = drawn().map((address) => Number(address!.split(":")[1]));
      expect(Math.min(...numbers)).toBe(1350);
      expect(Math.max(...numbers)).toBe(1649);
      expect(standIn()).toBe((3001 - drawn().length) * 18);

      // A line found far from the view stays drawn, so that its hit can be marked.
      fireEvent.click(screen.getByRole("checkbox", { name: "Only matching" }));
      fireEvent.change(screen.getByRole("searchbox", { name: "Find in the changes (Ctrl+F)" }), { target: { value: "line 2999" } });
      expect(drawn()).toContain(":2999");
      expect(drawn()).toContain(":1500");
      expect(document.querySelectorAll(".find-hit")).toHaveLength(1);
    } finally {
      height.mockRestore();
      vi.unstubAllGlobals();
    }
  });

  it.each([
    {
      what: "the step rail",
      shown: target(null, { steps: Array.from({ length: 40 }, (_, n) => step(`t${n}`, Array.from({ length: 10 }, (_, f) => fileDiff(`s${n}-f${f}.txt`)))), scope: "turns", title: "By turn" }),
      first: "s0-f0.txt",
      last: "s39-f9.txt",
    },
    {
      what: "the folder tree",
      folders: true,
      shown: target(diffView(Array.from({ length: 400 }, (_, n) => fileDiff(`d${Math.floor(n / 10)}/f${n}.txt`)))),
      first: "f0.txt",
      last: "f399.txt",
    },
  ])("draws only the rows of $what near the list's view", ({ shown, folders, first, last }) => {
    const height = withLayout();
    if (folders) window.localStorage.setItem("diff-folders", "on");
    try {
      mount(shown);
      const list = screen.getByRole("navigation", { name: "Files" });
      const names = [...list.querySelectorAll(".file-name")].map((name) => name.textContent);
      expect(names).toContain(first.split("/").pop());
      expect(names).not.toContain(last.split("/").pop());
      // What is not drawn stands in at its estimated height, so the list scrolls as far as it would.
      expect(list.querySelectorAll("li[aria-hidden=true]").length).toBeGreaterThan(0);
    } finally {
      height.mockRestore();
      vi.unstubAllGlobals();
    }
  });

  it("asks before closing over an unsaved edit", async () => {
    Range.prototype.getClientRects = () => [] as unknown as DOMRectList;
    Range.prototype.getBoundingClientRect = () => new DOMRect();
    const backend = { diskFile: vi.fn(async () => ({ path: "a.txt", text: "new a.txt\n", version: "v1" })), saveEdits: vi.fn(), fileText: vi.fn(async () => "old a.txt\n") };
    const { model } = mount(target(diffView([fileDiff("a.txt")]), { stream: null, scope: null, worktree: true }), { backend });
    fireEvent.click(screen.getByRole("button", { name: "Edit" }));
    await screen.findByLabelText("Edit a.txt");
    const view = EditorView.findFromDOM(document.querySelector(".cm-content") as HTMLElement)!;
    act(() => view.dispatch({ changes: { from: 0, insert: "!" } }));
    press("Escape");
    expect(screen.getByRole("alert").textContent).toMatch(/^Your edit of a\.txt is not saved\./);
    expect(model.changes.close).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Discard" }));
    expect(model.changes.close).toHaveBeenCalled();
    expect(backend.saveEdits).not.toHaveBeenCalled();
  });

  it("renames a found name on the chosen lines of the change's files", async () => {
    const texts: Record<string, string> = { "a.ts": "let id = 1;\nidle(id);\n", "b.ts": "no name here\n" };
    const diskFile = vi.fn(async (_at: unknown, path: string) => ({ path, text: texts[path], version: "v1" }));
    const saveEdits = vi.fn(async (_at: unknown, writes: { path: string }[]) => writes.map((w) => ({ path: w.path, version: "v2" })));
    const usesOutside = vi.fn(async () => [{ path: "c.ts", count: 2 }]);
    mount(target(diffView([fileDiff("a.ts", { patch: "@@ -1 +1 @@\n-let x = 1;\n+let id = 1;\n" }), fileDiff("b.ts")]), { stream: null, scope: null, worktree: true }), {
      backend: { diskFile, saveEdits, usesOutside, fileText: vi.fn(async () => "") },
    });
    fireEvent.change(screen.getByRole("searchbox", { name: "Find in the changes (Ctrl+F)" }), { target: { value: "id" } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Rename…" })));
    const bar = screen.getByRole("region", { name: "Rename id" });
    expect(usesOutside).toHaveBeenCalledWith({ workspace: "/work/app" }, "id", ["a.ts"]);
    expect(within(bar).getByText(/Also used outside the change/).textContent).toContain("c.ts (2 lines)");
    fireEvent.change(within(bar).getByRole("textbox"), { target: { value: "two words" } });
    expect(within(bar).getByText("A name is letters, digits and underscores, with no spaces.")).toBeTruthy();
    fireEvent.change(within(bar).getByRole("textbox"), { target: { value: "key" } });
    fireEvent.click(within(bar).getByRole("checkbox", { name: "Rename on line 2 of a.ts" }));
    await act(async () => fireEvent.click(within(bar).getByRole("button", { name: "Rename on 1 line" })));
    expect(saveEdits).toHaveBeenCalledWith({ workspace: "/work/app" }, [{ path: "a.ts", version: "v1", text: "let key = 1;\nidle(id);\n" }]);
    expect(screen.queryByRole("region", { name: "Rename id" })).toBeNull();
    expect(screen.getByRole("searchbox", { name: "Find in the changes (Ctrl+F)" })).toHaveProperty("value", "key");
  });

  it("lists the files in folders when asked, folding a folder and keeping the fold", () => {
    window.localStorage.setItem("diff-folders", "on");
    mount(target(diffView([fileDiff("src/a.ts"), fileDiff("src/b.ts"), fileDiff("c.md")])));
    const list = screen.getByRole("navigation", { name: "Files" });
    const folder = within(list).getByRole("button", { name: "▾ src/ 2" });
    const rows = () => within(list).getAllByRole("listitem").map((item) => item.textContent?.replace(/\s+/g, ""));
    expect(rows()).toEqual(["▾src/2", "Ma.ts", "Mb.ts", "Mc.md"]);
    fireEvent.click(folder);
    expect(rows()).toEqual(["▸src/2", "Mc.md"]);
    expect(JSON.parse(window.localStorage.getItem("diff-list-folded:s1")!)).toEqual(["\0repo \0src"]);
  });

  it("narrows the list to the files with comments, offering the chip only when the stream has comments", () => {
    const files = Array.from({ length: 8 }, (_, n) => fileDiff(`f${n}.txt`));
    const comment = { id: "c1", author: "bo", body: "Why?", anchor: { path: "f3.txt", side: "new", line: 1, lineText: "new f3.txt" }, createdMs: 0, edited: false, resolvedBy: null, parent: null, agent: false, askedBy: null };
    const first = mount(target(diffView(files)));
    expect(screen.queryByRole("button", { name: "With comments" })).toBeNull();
    first.view.unmount();
    render(
      <DiffViewer
        model={makeModel({ nav: { workspace: "/work/app", streams: [makeStream({ id: "s1" })] }, changes: { changes: target(diffView(files)) }, content: { stream: "s1", comments: [comment] } })}
      />,
    );
    const chip = screen.getByRole("button", { name: "With comments" });
    fireEvent.click(chip);
    expect(chip.getAttribute("aria-pressed")).toBe("true");
    expect(cards()).toEqual(["f3.txt"]);
    expect(screen.getByText("1 of 8 files")).toBeTruthy();
    fireEvent.click(chip);
    expect(cards()).toHaveLength(8);
  });

  it("offers in the find bar to expand every file while one is folded, else to collapse them", () => {
    mount(target(diffView([fileDiff("a.txt"), fileDiff("b.txt")])));
    const bar = within(screen.getByRole("search"));
    const collapse = bar.getByRole("button", { name: "Collapse all" });
    expect(collapse.getAttribute("title")).toBe("Fold every file shown");
    fireEvent.click(collapse);
    expect(screen.queryByText("+new a.txt")).toBeNull();
    expect(screen.queryByText("+new b.txt")).toBeNull();
    const expand = bar.getByRole("button", { name: "Expand all" });
    expect(expand.getAttribute("title")).toBe("Open every file shown");
    fireEvent.click(expand);
    expect(screen.getByText("+new a.txt")).toBeTruthy();
    // One card folded by hand is enough to offer expanding.
    press("v");
    expect(bar.getByRole("button", { name: "Expand all" })).toBeTruthy();
  });

  it("lists the steps oldest first, a run without file changes as one item, and reveals a later change of a file", () => {
    const steps = [
      step("t1", [fileDiff("a.txt")], { fates: [{ path: "a.txt", state: "later", later: "t4" }] }),
      step("t2", []),
      step("t3", []),
      step("t4", [fileDiff("a.txt", { patch: "@@ -1 +1 @@\n-b\n+c\n" })], { fates: [{ path: "a.txt", state: "lands", later: null }] }),
      step("t5", [fileDiff("z.txt")], { undone: true }),
    ];
    mount(target(null, { steps, scope: "turns", title: "By turn" }));
    const rail = screen.getByRole("navigation", { name: "Files" });
    expect(within(rail).getByText("2 turns without file changes")).toBeTruthy();
    expect(within(rail).getAllByRole("button", { name: /Turn at/ }).map((b) => (b as HTMLButtonElement).disabled)).toEqual([false, false, true]);
    expect(screen.getByText("4 turns · 2 file changes", { exact: false })).toBeTruthy();
    // Picking the first step, then following its file's later change, picks the step that holds it.
    fireEvent.click(within(rail).getAllByRole("button", { name: /Turn at/ })[0]);
    expect(cards()).toEqual(["a.txt"]);
    fireEvent.click(screen.getByRole("button", { name: /^changed later: turn / }));
    expect(screen.getByText("lands as left")).toBeTruthy();
  });

  it("shows the turns folded into a detour as one item, who folded them and its lesson, and their steps once opened", () => {
    const steps = [step("t1", [fileDiff("a.txt")]), step("t2", [fileDiff("b.txt")]), step("t3", [fileDiff("c.txt")])];
    const fold = { id: "d", kind: "detour", turn: null, wallMs: 0, detail: "The cache was the wrong place", data: { detourId: "d1", op: "fold", turns: ["t2", "t3"], by: "bo" } };
    render(
      <DiffViewer
        model={makeModel({
          nav: { workspace: "/work/app", streams: [makeStream({ id: "s1" })] },
          changes: { changes: target(null, { steps, scope: "turns", title: "By turn" }) },
          content: { stream: "s1", events: [fold] as never },
        })}
      />,
    );
    const rail = within(screen.getByRole("navigation", { name: "Files" }));
    const item = rail.getByRole("button", { name: /^2 turns folded/ });
    expect(item.getAttribute("title")).toBe("Turns that led nowhere, folded; open them to read their changes");
    expect(item.textContent).toContain("folded by bo");
    expect(item.textContent).toContain("The cache was the wrong place");
    expect(rail.getAllByRole("button", { name: /Turn at/ })).toHaveLength(1);
    fireEvent.click(item);
    expect(item.getAttribute("aria-expanded")).toBe("true");
    expect(rail.getAllByRole("button", { name: /Turn at/ })).toHaveLength(3);
  });

  // Patch rows 18 pixels high and the stand-ins of undrawn blocks, laid out in order under a
  // 100-pixel head, with `below` pixels after the patch, in a box 600 pixels high that scrolls.
  function withRows(below: number) {
    const main = document.querySelector<HTMLElement>(".diff-main")!;
    let top = 0;
    const laid = () => [...document.querySelectorAll<HTMLElement>(".patch-row, .patch-spacer")];
    const heightOf = (element: HTMLElement) => (element.classList.contains("patch-spacer") ? parseFloat(element.style.height) : 18);
    const room = () => parseFloat(document.querySelector<HTMLElement>(".patch-room")?.style.height || "0");
    const height = () => 100 + laid().reduce((sum, element) => sum + heightOf(element), 0) + room() + below;
    Object.defineProperty(main, "scrollTop", { get: () => top, set: (value: number) => (top = Math.max(0, Math.min(value, height() - 600))) });
    Object.defineProperty(main, "scrollHeight", { get: height });
    const rect = vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      if (this === main) return new DOMRect(0, 0, 800, 600);
      const all = laid();
      const at = all.indexOf(this);
      if (at < 0) return new DOMRect(0, 0, 0, 0);
      return new DOMRect(0, 100 + all.slice(0, at).reduce((sum, element) => sum + heightOf(element), 0) - top, 800, heightOf(this));
    });
    const line = (row: number) => document.querySelector<HTMLElement>(`[data-row="${row}"]`);
    return { main, top: () => top, scrollTo: (value: number) => (top = value), lineTop: (row: number) => line(row)?.getBoundingClientRect().top ?? null, line, room, restore: () => rect.mockRestore() };
  }
  // A file of `count` lines whose line `changed` the patch changes, its card laid out with `below` pixels after it.
  async function laidOut(count: number, changed: number, below: number, run: (page: ReturnType<typeof withRows>) => Promise<void>) {
    const height = withLayout();
    try {
      const text = Array.from({ length: count }, (_, n) => (n + 1 === changed ? "new" : `line ${n + 1}`)).join("\n") + "\n";
      mount(target(diffView([fileDiff("a.txt", { patch: `@@ -${changed} +${changed} @@\n-line ${changed}\n+new\n` })])), { backend: { fileText: vi.fn(async () => text) } });
      const page = withRows(below);
      try {
        await run(page);
      } finally {
        page.restore();
      }
    } finally {
      height.mockRestore();
      vi.unstubAllGlobals();
    }
  }

  it.each([
    // The gap's own row gives way to its 49 lines: the line below moves down by 48 rows.
    { what: "a gap above the line: the page scrolls by the rows put in", gap: "Show 49 unchanged lines", below: 2000, kept: 0, scrolled: 48 * 18, room: 0 },
    { what: "a gap at the file's end, below the line: nothing moves", gap: "Show the rest of the file", below: 2000, kept: 2, scrolled: 0, room: 0 },
    // 53 rows under the head are 1054 pixels, which scroll only 454 of the 864 needed.
    { what: "a page too short to scroll so far: room is added below", gap: "Show 49 unchanged lines", below: 0, kept: 0, scrolled: 48 * 18, room: 410 },
  ])("keeps the line next to an opened gap in its place, $what", ({ gap, below, kept, scrolled, room }) =>
    laidOut(60, 50, below, async (page) => {
      const was = page.lineTop(kept);
      await act(async () => fireEvent.click(screen.getByRole("button", { name: gap })));
      expect(screen.getAllByRole("row").length).toBeGreaterThan(4);
      expect(page.lineTop(kept)).toBe(was);
      expect(page.top()).toBe(scrolled);
      expect(page.room()).toBe(room);
      if (room === 0) return;
      // The room goes as the reader scrolls back up, and does not come back.
      page.scrollTo(scrolled - 100);
      act(() => void fireEvent.scroll(page.main));
      expect(page.room()).toBe(room - 100);
      page.scrollTo(0);
      act(() => void fireEvent.scroll(page.main));
      page.scrollTo(scrolled);
      act(() => void fireEvent.scroll(page.main));
      expect(page.room()).toBe(0);
    }),
  );

  it("keeps drawn the line that keeps the page's place, in a block of a long patch far from where the view was", () =>
    laidOut(1000, 1000, 2000, async (page) => {
      const was = page.lineTop(0);
      await act(async () => fireEvent.click(screen.getByRole("button", { name: "Show 999 unchanged lines" })));
      // The hunk is now the thousandth row, in a block whose neighbours stand in undrawn.
      expect(document.querySelectorAll(".patch-spacer").length).toBeGreaterThan(0);
      expect(page.line(0)).not.toBeNull();
      expect(page.lineTop(0)).toBe(was);
      expect(page.top()).toBe(998 * 18);
    }));

  it("keeps a card drawn where a comment is being written, with its text, however far it is scrolled", async () => {
    const height = withLayout();
    const near = watchNear(true);
    try {
      mount(target(diffView(Array.from({ length: 300 }, (_, n) => fileDiff(`f${n}.txt`)))), { backend: { listComments: vi.fn(async () => []), addComment: vi.fn() } });
      const main = document.querySelector<HTMLElement>(".diff-main")!;
      let top = 0;
      Object.defineProperty(main, "scrollTop", { get: () => top, set: (value: number) => (top = value) });
      main.querySelector(".card-column")!.getBoundingClientRect = () => new DOMRect(0, -top, 800, 0);
      const first = () => screen.getAllByRole("region").find((card) => card.getAttribute("aria-label") === "f0.txt");
      fireEvent.click(within(first()!).getByRole("button", { name: "Comment on line 1" }));
      fireEvent.change(within(first()!).getByRole("textbox"), { target: { value: "half a thought" } });

      // Far down the list the card is neither near nor in the column's reach.
      top = 250 * 100;
      act(() => void fireEvent.scroll(main));
      await act(() => new Promise((done) => requestAnimationFrame(done)));
      await act(() => new Promise((done) => setTimeout(done, 50)));
      near.tell("f0.txt", false);
      expect(cards()).not.toContain("f1.txt");
      expect(cards()).toContain("f0.txt");
      expect((within(first()!).getByRole("textbox") as HTMLTextAreaElement).value).toBe("half a thought");

      // Once the form is closed the card goes like the others.
      fireEvent.click(within(first()!).getByRole("button", { name: "Cancel" }));
      act(() => void fireEvent.scroll(main));
      await act(() => new Promise((done) => requestAnimationFrame(done)));
      await act(() => new Promise((done) => setTimeout(done, 50)));
      expect(cards()).not.toContain("f0.txt");
    } finally {
      height.mockRestore();
      vi.unstubAllGlobals();
    }
  });

  it("is a handle while tucked, which brings it back", () => {
    const { model } = mount(target(diffView([fileDiff("a.txt"), fileDiff("b.txt")]), { title: "What lands" }), { changes: { tucked: { stream: "s1", tab: "stream" } } });
    fireEvent.click(screen.getByRole("button", { name: "‹ What lands · 0/2 viewed" }));
    expect(model.changes.untuck).toHaveBeenCalled();
  });
});

describe("the diff viewer's Code and Architecture tabs", () => {
  const planted = () =>
    archView(
      [archModule("cargo:app", { name: "app", level: 1 }), archModule("cargo:core", { name: "core" })],
      [archEdge("cargo:app", "cargo:core", { change: "added" })],
    );
  const readers = () => ({
    streamArchitecture: vi.fn(async () => planted()),
    streamArchitectureCode: vi.fn(async () => ({
      ...emptyCode(),
      undeclared: [{ from: "cargo:core", to: "cargo:app", uses: 2, change: "added" as const, at: { path: "core/src/lib.rs", line: 7 } }],
    })),
  });
  let turns = 0;
  // Each case reads a turn of its own, as the window's readings outlive one panel.
  const ownTurn = () => "t-arch-" + ++turns;
  const chooseCode = () => fireEvent.click(screen.getByRole("tab", { name: "Code" }));

  it.each<[string, Partial<ChangesTarget>]>([
    ["a checkout's uncommitted work", { stream: null, worktree: true, scope: null }],
    ["the uncommitted scope of a stream", { scope: "open" }],
  ])("are not offered for %s", (_, more) => {
    mount(target(diffView([fileDiff("a.txt")]), more), { backend: readers() });
    expect(screen.queryByRole("tab", { name: "Architecture" })).toBeNull();
  });

  it("are not offered by a backend without the architecture", () => {
    mount(target(diffView([fileDiff("a.txt")])));
    expect(screen.queryByRole("tab", { name: "Architecture" })).toBeNull();
  });

  it.each<[string, Partial<ChangesTarget>, [string, string | null, string | null]]>([
    ["what lands", { scope: "branch" }, ["s1", null, "branch"]],
    ["the commits", { scope: "commits", diff: null, steps: [] }, ["s1", null, "branch"]],
    ["since the review", { scope: "since-review" }, ["s1", null, "since-review"]],
    ["the turns", { scope: "turns", diff: null, steps: [] }, ["s1", null, null]],
    ["a turn", { scope: null, turn: "t-hover" }, ["s1", "t-hover", null]],
  ])("start reading %s when the author points at Architecture", (_, more, asked) => {
    const backend = readers();
    // A stream of its own per case: the readings are kept by stream and scope.
    const stream = "s-hover-" + ++turns;
    mount(target(diffView([fileDiff("a.txt")]), { stream, ...more }), { backend });
    expect(backend.streamArchitecture).not.toHaveBeenCalled();
    fireEvent.pointerEnter(screen.getByRole("tab", { name: "Architecture" }));
    expect(backend.streamArchitecture).toHaveBeenCalledWith(stream, asked[1], asked[2]);
  });

  it("reads the architecture again once the stream moved on, and only then", () => {
    const backend = readers();
    const stream = "s-moved-" + ++turns;
    const diffAt = (to: string) => ({ ...diffView([fileDiff("a.txt")]), to });
    for (const to of ["1".repeat(40), "1".repeat(40), "2".repeat(40)]) {
      const shown = mount(target(diffAt(to), { stream, scope: "branch" }), { backend });
      fireEvent.pointerEnter(screen.getByRole("tab", { name: "Architecture" }));
      shown.view.unmount();
    }
    expect(backend.streamArchitecture).toHaveBeenCalledTimes(2);
  });

  it("shows the architecture, where only Escape works, and keeps the tab chosen for the next diff", async () => {
    const backend = readers();
    const first = mount(target(diffView([fileDiff("a.txt"), fileDiff("b.txt")]), { turn: ownTurn(), scope: null }), { backend });
    fireEvent.focus(screen.getByRole("tab", { name: "Architecture" }));
    fireEvent.click(screen.getByRole("tab", { name: "Architecture" }));
    await screen.findByRole("group", { name: "Modules and their dependencies" });
    press("v");
    press("n");
    expect(screen.getByText("0 of 2 viewed")).toBeTruthy();
    press("Escape");
    expect(first.model.changes.close).toHaveBeenCalled();
    first.view.unmount();

    mount(target(diffView([fileDiff("c.txt")]), { turn: ownTurn(), scope: null }), { backend });
    expect(screen.getByRole("tab", { name: "Architecture" }).getAttribute("aria-selected")).toBe("true");
    await screen.findByRole("group", { name: "Modules and their dependencies" });
    chooseCode();
    expect(screen.getByText("+new c.txt")).toBeTruthy();
  });

  it("lists in the Code tab the uses the build files do not declare, with their places, once read", async () => {
    const backend = readers();
    mount(target(diffView([fileDiff("a.txt")]), { turn: ownTurn(), scope: null }), { backend });
    expect(screen.queryByRole("region", { name: "Code findings" })).toBeNull();
    fireEvent.pointerEnter(screen.getByRole("tab", { name: "Architecture" }));
    const list = await screen.findByRole("region", { name: "Code findings" });
    expect(list.textContent).toContain("core uses app without declaring it (2 uses)new core/src/lib.rs:7");
  });
});

describe("a drawing's card", () => {
  const svg = (more: Parameters<typeof fileDiff>[1] = {}) =>
    fileDiff("docs/gauge.svg", { patch: '@@ -1 +1 @@\n-<svg width="10"/>\n+<svg width="20"/>\n', ...more });
  const drawn: Blob[] = [];
  const bytes = (size = 20) => vi.fn(async () => ({ size, bytes: new TextEncoder().encode('<svg width="20"/>') }));
  const withUrls = <T,>(run: () => Promise<T>) => {
    const made = URL.createObjectURL;
    const freed = URL.revokeObjectURL;
    URL.createObjectURL = (blob: Blob) => {
      drawn.push(blob);
      return "blob:drawing-" + drawn.length;
    };
    URL.revokeObjectURL = () => undefined;
    return run().finally(() => {
      URL.createObjectURL = made;
      URL.revokeObjectURL = freed;
      drawn.length = 0;
    });
  };
  const chip = (name: string) => screen.getByRole("button", { name }).getAttribute("aria-pressed");
  const rows = () => screen.queryAllByRole("row").map((row) => row.getAttribute("data-address"));

  it("shows both sides as pictures of the drawing, and its text from the chip", () =>
    withUrls(async () => {
      const fileBytes = bytes();
      mount(target(diffView([svg()])), { backend: { fileBytes } });
      await act(async () => undefined);
      expect([chip("Image"), chip("Text"), rows()]).toEqual(["true", "false", []]);
      expect(fileBytes.mock.calls).toEqual([
        [{ stream: "s1" }, null, "a".repeat(40), 0, 16777216],
        [{ stream: "s1" }, null, "b".repeat(40), 0, 16777216],
      ]);
      expect(screen.getAllByRole("img").map((image) => [image.getAttribute("alt"), image.getAttribute("src")])).toEqual([
        ["gauge.svg, before", "blob:drawing-1"],
        ["gauge.svg, after", "blob:drawing-2"],
      ]);
      expect(drawn.map((blob) => blob.type)).toEqual(["image/svg+xml", "image/svg+xml"]);
      expect([...document.querySelectorAll("figcaption")].map((caption) => caption.textContent)).toEqual(["Before · 20 bytes", "After · 20 bytes"]);
      fireEvent.click(screen.getByRole("button", { name: "Text" }));
      expect([chip("Text"), rows()]).toEqual(["true", [":", "1:", ":1"]]);
      expect(screen.queryAllByRole("img")).toHaveLength(0);
      fireEvent.click(screen.getByRole("button", { name: "Image" }));
      expect(rows()).toEqual([]);
    }));

  it.each([
    { name: "one the web view cannot draw", size: 20, broken: true, text: "This image cannot be shown." },
    { name: "one too large", size: 20 * 1048576, broken: false, text: "Too large to show as an image (20.0 MB)." },
  ])("offers the text of $name", ({ size, broken, text }) =>
    withUrls(async () => {
      mount(target(diffView([svg({ op: "A", oldBlob: null, patch: '@@ -0,0 +1 @@\n+<svg width="20"/>\n' })])), { backend: { fileBytes: bytes(size) } });
      await act(async () => undefined);
      if (broken) fireEvent.error(screen.getByRole("img", { name: "gauge.svg, after" }));
      expect(screen.getByText(text, { exact: false })).toBeTruthy();
      expect(screen.queryByRole("button", { name: "Show its bytes" })).toBeNull();
      fireEvent.click(screen.getByRole("button", { name: "Show its text" }));
      expect([chip("Text"), rows()]).toEqual(["true", [":", ":1"]]);
    }));

  it.each([
    { name: "without a reader of bytes", file: svg(), backend: {} },
    { name: "with no side known", file: svg({ oldBlob: null, newBlob: null }), backend: { fileBytes: bytes() } },
    { name: "for a file that only looks like one", file: fileDiff("docs/gauge.svg.txt"), backend: { fileBytes: bytes() } },
  ])("is its text $name", ({ file, backend }) =>
    withUrls(async () => {
      mount(target(diffView([file])), { backend });
      await act(async () => undefined);
      expect([screen.queryByRole("button", { name: "Text" }), rows().length > 0]).toEqual([null, true]);
    }));

  it("turns to its text for a find hit or a comment on its lines", () =>
    withUrls(async () => {
      mount(target(diffView([svg()])), { backend: { fileBytes: bytes() } });
      await act(async () => undefined);
      fireEvent.change(screen.getByRole("searchbox", { name: "Find in the changes (Ctrl+F)" }), { target: { value: "width" } });
      expect([chip("Text"), rows().length]).toEqual(["true", 3]);
      cleanup();
      const comment = { id: "c1", author: "bo", body: "Wider?", anchor: { path: "docs/gauge.svg", side: "new", line: 1, lineText: '<svg width="20"/>' }, createdMs: 0, edited: false, resolvedBy: null, parent: null, agent: false, askedBy: null };
      render(
        <DiffViewer
          model={makeModel({
            nav: { workspace: "/work/app", streams: [makeStream({ id: "s1" })] },
            changes: { changes: target(diffView([svg()])) },
            content: { stream: "s1", comments: [comment] },
            backend: { fileBytes: bytes(), listComments: vi.fn() },
          })}
        />,
      );
      await act(async () => undefined);
      expect([chip("Text"), screen.getByText("Wider?").textContent]).toEqual(["true", "Wider?"]);
    }));

  it("says only that the drawing changed while it is far from the view", () => {
    vi.stubGlobal(
      "IntersectionObserver",
      class {
        observe() {}
        disconnect() {}
      },
    );
    try {
      mount(target(diffView([svg(), fileDiff("a.txt")])), { backend: { fileBytes: bytes() } });
      expect(screen.getByText("Drawing changed.")).toBeTruthy();
      expect(document.querySelectorAll(".card-placeholder")).toHaveLength(1);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
