import { afterEach, describe, expect, it } from "vitest";

import { invoke } from "./bridge";
import { CommandError } from "./backend/errors";
import { splitFileBytes } from "./backend/desktop";

// What the window sends for bytes: one character per byte.
const characters = (bytes: number[]) => ({ bytes: String.fromCharCode(...bytes) });

// The window's message handler, answering every call with `answer`.
function handlerAnswering(answer: unknown) {
  window.webkit = { messageHandlers: { quorvell: { postMessage: async () => answer } } };
}

describe("invoke", () => {
  afterEach(() => {
    delete window.webkit;
  });

  it.each([
    ["a JSON answer", JSON.stringify({ ok: { a: 1 } }), { a: 1 }],
    ["raw bytes", characters([3, 0, 0, 0, 0, 0, 0, 0, 7, 200, 255]), Uint8Array.from([3, 0, 0, 0, 0, 0, 0, 0, 7, 200, 255])],
  ])("passes on %s", async (_, answer, expected) => {
    handlerAnswering(answer);
    expect(await invoke("any", {})).toEqual(expected);
  });

  it.each([
    ["only its text", {}, null],
    ["the kind beside its text", { kind: "changed_on_disk" }, "changed_on_disk"],
    ["no kind for one the page does not know", { kind: "newer_kind" }, null],
  ])("fails with the program's error text, and %s", async (_, kind, expected) => {
    handlerAnswering(JSON.stringify({ error: "this version of the file is not in this checkout; fetch to see it", ...kind }));
    const failure = await invoke("file_bytes", {}).catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(CommandError);
    expect(failure).toMatchObject({ message: "this version of the file is not in this checkout; fetch to see it", kind: expected });
  });

  it("hands raw bytes to the byte window's reader", async () => {
    handlerAnswering(characters([2, 1, 0, 0, 0, 0, 0, 0, 65]));
    const { size, bytes } = splitFileBytes(await invoke("file_bytes", {}));
    expect(size).toBe(258);
    expect(Array.from(bytes)).toEqual([65]);
  });
});
