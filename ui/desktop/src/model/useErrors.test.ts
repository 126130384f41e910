import { act, renderHook, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";

import type { Backend } from "./app";
import { useErrors } from "./useErrors";

const STORE = "cannot write /d/quorvell.sqlite3: nothing new will be kept";
const STREAM = "a stored stream was left out and kept as it is (s1): malformed stored value in events.id";

function mount(startupProblems?: Backend["startupProblems"]) {
  return renderHook(() => useErrors({ startupProblems }));
}

describe("useErrors", () => {
  it("shows the problems the program started with, one a line", async () => {
    const hook = mount(async () => [STORE, STREAM]);
    await waitFor(() => expect(hook.result.current.error).toBe(STORE + "\n" + STREAM));
  });

  it.each([
    ["a backend without the command", undefined],
    ["no problems", async () => []],
    ["a reply that is no list of texts", async () => ({ problems: STORE })],
    ["a failed read", async () => Promise.reject(new Error("Command startup_problems not found"))],
  ])("shows nothing for %s", async (_, read) => {
    const hook = mount(read);
    // A guarded action's failure shows alone once the read has had its turn.
    await act(() => hook.result.current.guard(() => Promise.reject(new Error("boom"))));
    expect(hook.result.current.error).toBe("boom");
  });

  it("keeps them through guarded actions, puts a failure under them, and loses them only when dismissed", async () => {
    const hook = mount(async () => [STORE]);
    await waitFor(() => expect(hook.result.current.error).toBe(STORE));
    await act(() => hook.result.current.guard(() => undefined));
    expect(hook.result.current.error).toBe(STORE);
    await act(() => hook.result.current.guard(() => Promise.reject(new Error("Error: the agent is already working on this stream"))));
    expect(hook.result.current.error).toBe(STORE + "\nthe agent is already working on this stream");
    await act(() => hook.result.current.guard(() => undefined));
    expect(hook.result.current.error).toBe(STORE);
    act(() => hook.result.current.setError(null));
    expect(hook.result.current.error).toBeNull();
  });
});
