import { EditorView } from "@codemirror/view";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { CommandError } from "../backend/errors";
import type { EditTarget } from "./editing";
import FileEditor from "./FileEditor";
import { fileDiff } from "./fixtures";

// The editor measures text ranges, which the simulated document does not lay out.
Range.prototype.getClientRects = () => [] as unknown as DOMRectList;
Range.prototype.getBoundingClientRect = () => new DOMRect();

afterEach(() => {
  cleanup();
  window.localStorage.clear();
});

function edit(more: Partial<EditTarget> = {}): EditTarget {
  return {
    draftKey: "s1",
    blocked: null,
    diskFile: vi.fn(async () => ({ path: "a.txt", text: "one\ntwo\n", version: "v1" })),
    oldText: vi.fn(async (_sub: string | null, blob: string) => (blob === "a".repeat(40) ? "one\n" : "one\ntwo\n")),
    save: vi.fn(async () => [{ path: "a.txt", version: "v2" }]),
    ...more,
  };
}

async function open(target: EditTarget) {
  const onClose = vi.fn();
  const onSaved = vi.fn();
  render(<FileEditor file={fileDiff("a.txt")} edit={target} onClose={onClose} onSaved={onSaved} />);
  await act(async () => undefined);
  const content = document.querySelector(".cm-content") as HTMLElement;
  const view = EditorView.findFromDOM(content)!;
  const type = (text: string) => act(() => view.dispatch({ changes: { from: view.state.doc.length, insert: text } }));
  return { onClose, onSaved, view, type };
}

describe("editing a file from the diff", () => {
  it("writes nothing for an unchanged text and closes", async () => {
    const target = edit();
    window.localStorage.setItem("edit-draft:s1:a.txt", JSON.stringify({ version: "v0", text: "old" }));
    const { onClose } = await open(target);
    // A draft from an older version is dropped when the editor opens.
    expect(window.localStorage.getItem("edit-draft:s1:a.txt")).toBeNull();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Save" })));
    expect(target.save).not.toHaveBeenCalled();
    expect(onClose).toHaveBeenCalled();
  });

  it("saves the edit at the version read, and reports the path", async () => {
    const target = edit();
    const { onSaved, type } = await open(target);
    await type("three\n");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Save" })));
    expect(target.save).toHaveBeenCalledWith([{ path: "a.txt", version: "v1", text: "one\ntwo\nthree\n" }]);
    expect(onSaved).toHaveBeenCalledWith(["a.txt"]);
  });

  it("tells the author what to do when the file changed on disk, keeping the draft", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const target = edit({ save: vi.fn(async () => Promise.reject(new CommandError("a.txt changed on disk since it was read", "changed_on_disk"))) });
    const { type, onClose } = await open(target);
    await type("x");
    await act(() => vi.advanceTimersByTimeAsync(400));
    expect(JSON.parse(window.localStorage.getItem("edit-draft:s1:a.txt")!)).toEqual({ version: "v1", text: "one\ntwo\nx" });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Save" })));
    expect(screen.getByText(/The file changed on disk since you opened it/)).toBeTruthy();
    expect(onClose).not.toHaveBeenCalled();
    vi.useRealTimers();
  });

  it("shows any other failure as it is, whatever its words", async () => {
    const text = "a.txt: Permission denied, as if it changed on disk";
    const { type } = await open(edit({ save: vi.fn(async () => Promise.reject(new CommandError(text))) }));
    await type("x");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Save" })));
    expect([screen.getByText(text).className, screen.queryByText(/The file changed on disk since you opened it/)]).toEqual(["patch-error", null]);
  });

  it("brings back a draft of this version, and blocks saving while the agent works", async () => {
    window.localStorage.setItem("edit-draft:s1:a.txt", JSON.stringify({ version: "v1", text: "mine\n" }));
    const target = edit({ blocked: "The agent is working in this checkout: you can save once its turn ends." });
    const { view } = await open(target);
    expect(view.state.doc.toString()).toBe("mine\n");
    expect(screen.getByText("Your edit from before, not saved yet, is back.", { exact: false })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Save" })).toHaveProperty("disabled", true);
  });

  it("asks before cancelling an edit with changes", async () => {
    const { type, onClose } = await open(edit());
    await type("!");
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Discard" }));
    expect(onClose).toHaveBeenCalled();
  });
});
