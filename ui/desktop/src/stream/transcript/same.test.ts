import { describe, expect, it } from "vitest";

import { sameValue } from "./same";

describe("sameValue", () => {
  it.each<[string, unknown, unknown, boolean]>([
    ["equal records built apart", { a: 1, b: { c: [1, "x", null] } }, { b: { c: [1, "x", null] }, a: 1 }, true],
    ["a key more on the right", { a: 1 }, { a: 1, b: undefined }, false],
    ["a key more on the left", { a: 1, b: undefined }, { a: 1 }, false],
    ["as many keys, not the same ones", { a: 1, b: undefined }, { a: 1, c: undefined }, false],
    ["a nested value that differs", { a: { b: [1, 2] } }, { a: { b: [1, 3] } }, false],
    ["an array and a record", [1], { 0: 1 }, false],
    ["maps of equal values", new Map([["k", { a: 1 }]]), new Map([["k", { a: 1 }]]), true],
    ["sets of other members", new Set(["a"]), new Set(["b"]), false],
    ["NaN and NaN", Number.NaN, Number.NaN, true],
  ])("%s", (_, a, b, same) => {
    expect(sameValue(a, b)).toBe(same);
  });
});
