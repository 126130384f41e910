import { afterEach, describe, expect, it } from "vitest";

import { invoke } from "./bridge";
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

  it("fails with the program's error text", async () => {
    handlerAnswering(JSON.stringify({ error: "this version of the file is not in this checkout; fetch to see it" }));
    await expect(invoke("file_bytes", {})).rejects.toThrow("this version of the file is not in this checkout; fetch to see it");
  });

  it("hands raw bytes to the byte window's reader", async () => {
    handlerAnswering(characters([2, 1, 0, 0, 0, 0, 0, 0, 65]));
    const { size, bytes } = splitFileBytes(await invoke("file_bytes", {}));
    expect(size).toBe(258);
    expect(Array.from(bytes)).toEqual([65]);
  });
});
