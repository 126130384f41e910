import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { BinaryBody } from "./BinaryBody";
import { fileDiff } from "./fixtures";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const bytesOf = (blob: string) => Uint8Array.from({ length: 40 }, (_, at) => (blob.startsWith("b") && at >= 16 && at < 20 ? 255 : 65));

describe("a binary file's bytes", () => {
  it("shows both sides' rows, marks the rows that differ and steps through the changes", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const fileBytes = vi.fn(async (_sub: string | null, blob: string, offset: number) => ({ size: 40, bytes: bytesOf(blob).slice(offset) }));
    const fileChange = vi.fn(async (_sub: string | null, _old: string, _new: string, from: number) => (from === 0 ? ([16, 20] as [number, number]) : null));
    render(<BinaryBody file={fileDiff("data.bin", { binary: true, patch: "" })} loaders={{ fileBytes, fileChange }} />);
    await act(() => vi.advanceTimersByTimeAsync(100));
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(screen.getByText("40 bytes → 40 bytes, compared at the same offsets.")).toBeTruthy();
    const rows = [...document.querySelectorAll(".byte-row")];
    expect(rows.map((row) => row.className)).toEqual(["byte-row", "byte-row add", "byte-row"]);
    expect(rows[1].textContent).toBe("00000010  ff ff ff ff 41 41 41 41  41 41 41 41 41 41 41 41  ····AAAAAAAAAAAA");
    expect(rows[1].getAttribute("title")).toBe("Before: 41 41 41 41 41 41 41 41  41 41 41 41 41 41 41 41");
    // Each byte that differs is marked, its pair and its character, on either side.
    const marks = () => [...document.querySelectorAll(".byte-row .byte-differs")].map((mark) => mark.textContent);
    expect(marks()).toEqual(["ff", "ff", "ff", "ff", "·", "·", "·", "·"]);
    fireEvent.click(screen.getByRole("button", { name: "Before" }));
    expect(document.querySelectorAll(".byte-row")[1].className).toBe("byte-row del");
    expect(marks()).toEqual(["41", "41", "41", "41", "A", "A", "A", "A"]);
    fireEvent.click(screen.getByRole("button", { name: "After" }));
    expect(screen.getByText("Change at 00000010, 4 bytes")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Next change" })));
    expect(fileChange).toHaveBeenLastCalledWith(null, "a".repeat(40), "b".repeat(40), 20);
    expect(screen.getByText("Change at 00000010, 4 bytes. No more after it.")).toBeTruthy();
  });

  // A file of `size` bytes whose last row differs, read from its chunks as asked.
  function large(size: number) {
    const lastRow = Math.floor((size - 1) / 16) * 16;
    const fileBytes = vi.fn(async (_sub: string | null, blob: string, offset: number, length: number) => ({
      size,
      bytes: Uint8Array.from({ length: Math.max(0, Math.min(length, size - offset)) }, (_, at) => (blob.startsWith("b") && offset + at >= lastRow ? 1 : 0)),
    }));
    const fileChange = vi.fn(async (_sub: string | null, _old: string, _new: string, from: number) => (from <= lastRow ? ([lastRow, size] as [number, number]) : null));
    return { fileBytes, fileChange, lastRow };
  }
  const offsets = () => [...document.querySelectorAll(".byte-row")].map((row) => row.textContent!.slice(0, 8));
  const hex = (offset: number) => offset.toString(16).padStart(8, "0");

  it.each([
    { what: "64 KiB, row by row", size: 65536, bottom: 4096 * 18 - 432 },
    { what: "5 MiB, mapped onto the 4,000,000 pixels", size: 5 * 1048576, bottom: 4_000_000 - 432 },
    { what: "1 GiB, mapped onto the 4,000,000 pixels", size: 1073741824, bottom: 4_000_000 - 432 },
  ])("reaches the last row of $what at the bottom, reading its chunk once the window stops", async ({ size, bottom }) => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const { fileBytes, lastRow } = large(size);
    render(<BinaryBody file={fileDiff("data.bin", { binary: true, patch: "" })} loaders={{ fileBytes }} />);
    await act(() => vi.advanceTimersByTimeAsync(100));
    const box = document.querySelector<HTMLElement>(".byte-window")!;
    expect((box.firstElementChild as HTMLElement).style.height).toBe(`${Math.min((size / 16) * 18, 4_000_000)}px`);
    box.scrollTop = bottom;
    fireEvent.scroll(box);
    expect(offsets().slice(-1)).toEqual([hex(lastRow)]);
    // Not read before the window has stood still for 60 ms.
    expect(fileBytes).not.toHaveBeenCalledWith(null, "b".repeat(40), Math.floor(lastRow / 16384) * 16384, 16384);
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(fileBytes).toHaveBeenCalledWith(null, "b".repeat(40), Math.floor(lastRow / 16384) * 16384, 16384);
    expect(document.querySelector(".byte-row:last-child")!.textContent).toMatch(new RegExp(`^${hex(lastRow)}  01 01`));
  });

  it("goes to a change in the last row of a 1 GiB file and stays on it", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const { fileBytes, fileChange, lastRow } = large(1073741824);
    render(<BinaryBody file={fileDiff("data.bin", { binary: true, patch: "" })} loaders={{ fileBytes, fileChange }} />);
    await act(() => vi.advanceTimersByTimeAsync(100));
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(screen.getByText(`Change at ${hex(lastRow)}, 16 bytes`)).toBeTruthy();
    const box = document.querySelector<HTMLElement>(".byte-window")!;
    expect(box.scrollTop).toBeGreaterThan(4_000_000 - 433);
    // The scroll that going there caused does not move the rows off the change.
    fireEvent.scroll(box);
    expect(offsets()).toContain(hex(lastRow));
    expect(document.querySelector(".byte-row.add")!.textContent!.slice(0, 8)).toBe(hex(lastRow));
  });

  it("says only that a binary file changed when no bytes can be read", () => {
    render(<BinaryBody file={fileDiff("data.bin", { binary: true })} loaders={{}} />);
    expect(screen.getByText("Binary file changed.")).toBeTruthy();
  });
});

describe("the image viewer", () => {
  const sizes: Record<string, [number, number]> = { before: [1600, 1200], after: [400, 300] };
  // A picture of each side, drawn at the given natural sizes on a stage of 800 × 600.
  async function open(natural = sizes) {
    let made = 0;
    vi.stubGlobal("URL", Object.assign(Object.create(URL), { createObjectURL: () => `blob:side-${++made}`, revokeObjectURL: () => undefined }));
    vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(800);
    vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(600);
    const fileBytes = vi.fn(async () => ({ size: 100, bytes: new Uint8Array(100) }));
    render(<BinaryBody file={fileDiff("pics/cat.png", { binary: true, patch: "" })} loaders={{ fileBytes }} />);
    await act(async () => undefined);
    for (const side of ["before", "after"]) {
      const image = screen.getByRole("img", { name: `cat.png, ${side}` });
      Object.defineProperty(image, "naturalWidth", { value: natural[side][0] });
      Object.defineProperty(image, "naturalHeight", { value: natural[side][1] });
      fireEvent.load(image);
    }
  }
  const layer = () => screen.queryByRole("dialog", { name: "cat.png" });
  const line = () => layer()!.querySelector(".image-viewer-head .muted")!.textContent;
  const side = () => within(layer()!).getAllByRole("button", { pressed: true }).map((chip) => chip.textContent);
  const key = (name: string) => act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: name, bubbles: true })));
  const picture = () => within(layer()!).getByRole("img");
  const stage = () => layer()!.querySelector<HTMLElement>(".image-viewer-stage")!;

  afterEach(() => {
    vi.restoreAllMocks();
    vi.unstubAllGlobals();
  });

  it("opens on the side clicked, fitted, and its keys switch sides, size and close, with the focus back on the image", async () => {
    await open();
    expect(screen.getAllByText(/ · 100 bytes$/).map((caption) => caption.textContent)).toEqual(["Before · 1600 × 1200 · 100 bytes", "After · 400 × 300 · 100 bytes"]);
    const look = screen.getByRole("button", { name: "Look closer at cat.png, before" });
    look.focus();
    fireEvent.click(look);
    const behind = vi.fn();
    window.addEventListener("keydown", behind);
    try {
      expect(side()).toEqual(["Before"]);
      expect(line()).toBe("1600 × 1200, shown at 50%");
      expect(picture().getAttribute("src")).toBe("blob:side-1");
      expect(picture().style.width).toBe("800px");
      fireEvent.click(screen.getByRole("button", { name: "Full size" }));
      expect(line()).toBe("1600 × 1200");
      expect(picture().style.width).toBe("1600px");
      key(" ");
      expect(screen.getByRole("button", { name: "Full size" })).toBeTruthy();
      key(" ");
      expect(screen.getByRole("button", { name: "Fit" })).toBeTruthy();
      key("ArrowRight");
      expect(side()).toEqual(["After"]);
      // The later side fits at its full size: nothing to change.
      expect(line()).toBe("400 × 300");
      expect((screen.getByRole("button", { name: "Full size" }) as HTMLButtonElement).disabled).toBe(true);
      key("ArrowLeft");
      expect(side()).toEqual(["Before"]);
      fireEvent.click(within(layer()!).getByRole("button", { name: "After" }));
      expect(picture().getAttribute("src")).toBe("blob:side-2");
      key("Escape");
      expect(layer()).toBeNull();
      expect(document.activeElement).toBe(look);
      // The keys were the viewer's alone: the diff behind it neither closed nor moved.
      expect(behind).not.toHaveBeenCalled();
    } finally {
      window.removeEventListener("keydown", behind);
    }
  });

  it("closes from its button", async () => {
    await open();
    fireEvent.click(screen.getByRole("button", { name: "Look closer at cat.png, after" }));
    expect(side()).toEqual(["After"]);
    fireEvent.click(screen.getByRole("button", { name: "Close (Esc)" }));
    expect(layer()).toBeNull();
  });

  it.each([
    { what: "a click on the picture goes to full size with the clicked point kept under the pointer", on: "picture", move: 0, open: true, full: true },
    { what: "a move of 3 pixels is still a click", on: "picture", move: 3, open: true, full: true },
    { what: "a drag pans and neither zooms nor closes", on: "picture", move: 40, open: true, full: false },
    { what: "a click beside the picture closes", on: "stage", move: 0, open: false, full: false },
    { what: "a drag beside the picture does not close", on: "stage", move: 40, open: true, full: false },
  ])("$what", async ({ on, move, open: stays, full }) => {
    await open();
    fireEvent.click(screen.getByRole("button", { name: "Look closer at cat.png, before" }));
    const box = stage();
    const at = { left: 0, top: 0 };
    Object.defineProperty(box, "scrollLeft", { get: () => at.left, set: (value: number) => (at.left = value) });
    Object.defineProperty(box, "scrollTop", { get: () => at.top, set: (value: number) => (at.top = value) });
    box.getBoundingClientRect = () => new DOMRect(0, 40, 800, 600);
    // The fitted picture fills the stage, at half its size.
    picture().getBoundingClientRect = () => new DOMRect(0, 40, 800, 600);
    const target = on === "picture" ? picture() : box;
    // At (250, 190) the picture's point (500, 300) stands 250 and 150 pixels into the stage.
    fireEvent.mouseDown(target, { button: 0, clientX: 250, clientY: 190 });
    fireEvent.mouseMove(window, { clientX: 250 + move, clientY: 190 });
    fireEvent.mouseUp(window, { clientX: 250 + move, clientY: 190 });
    expect(!!layer()).toBe(stays);
    if (!stays) return;
    expect(!!screen.queryByRole("button", { name: "Fit" })).toBe(full);
    expect([at.left, at.top]).toEqual(full ? [250, 150] : [0, 0]);
  });

  it("pans the picture at full size by dragging", async () => {
    await open();
    fireEvent.click(screen.getByRole("button", { name: "Look closer at cat.png, before" }));
    fireEvent.click(screen.getByRole("button", { name: "Full size" }));
    const box = stage();
    const at = { left: 400, top: 300 };
    Object.defineProperty(box, "scrollLeft", { get: () => at.left, set: (value: number) => (at.left = value) });
    Object.defineProperty(box, "scrollTop", { get: () => at.top, set: (value: number) => (at.top = value) });
    fireEvent.mouseDown(picture(), { button: 0, clientX: 300, clientY: 300 });
    fireEvent.mouseMove(window, { clientX: 260, clientY: 330 });
    fireEvent.mouseUp(window, { clientX: 260, clientY: 330 });
    expect([at.left, at.top]).toEqual([440, 270]);
    expect(screen.getByRole("button", { name: "Fit" })).toBeTruthy();
  });
});
