import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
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
    const fileChange = vi.fn(async (_sub: string | null, _old: string, _new: string, from: number) => (from === 0 ? ([16, 4] as [number, number]) : null));
    render(<BinaryBody file={fileDiff("data.bin", { binary: true, patch: "" })} loaders={{ fileBytes, fileChange }} />);
    await act(() => vi.advanceTimersByTimeAsync(100));
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(screen.getByText("40 bytes → 40 bytes, compared at the same offsets.")).toBeTruthy();
    const rows = [...document.querySelectorAll(".byte-row")];
    expect(rows.map((row) => row.className)).toEqual(["byte-row", "byte-row add", "byte-row"]);
    expect(rows[1].textContent).toBe("00000010  ff ff ff ff 41 41 41 41  41 41 41 41 41 41 41 41  ····AAAAAAAAAAAA");
    expect(rows[1].getAttribute("title")).toBe("Before: 41 41 41 41 41 41 41 41  41 41 41 41 41 41 41 41");
    expect(screen.getByText("Change at 00000010, 4 bytes")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Next change" })));
    expect(fileChange).toHaveBeenLastCalledWith(null, "a".repeat(40), "b".repeat(40), 20);
    expect(screen.getByText("Change at 00000010, 4 bytes. No more after it.")).toBeTruthy();
  });

  it("says only that a binary file changed when no bytes can be read", () => {
    render(<BinaryBody file={fileDiff("data.bin", { binary: true })} loaders={{}} />);
    expect(screen.getByText("Binary file changed.")).toBeTruthy();
  });
});
