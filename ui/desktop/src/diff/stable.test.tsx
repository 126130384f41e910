import { renderHook } from "@testing-library/react";
import { createElement } from "react";
import { describe, expect, it, vi } from "vitest";

import { sameProps, useStandIns } from "./stable";

describe("sameProps", () => {
  const run = () => undefined;
  const tag = (props: object) => createElement("span", props);
  it.each([
    ["the same values", { a: 1, f: run }, { a: 1, f: run }, true],
    ["a changed number", { a: 1 }, { a: 2 }, false],
    ["records with the same members", { put: { row: run, hunk: null } }, { put: { row: run, hunk: null } }, true],
    ["records with another member", { put: { row: run } }, { put: { row: () => undefined } }, false],
    ["elements with the same props", { fate: tag({ id: 1 }) }, { fate: tag({ id: 1 }) }, true],
    ["elements with other props", { fate: tag({ id: 1 }) }, { fate: tag({ id: 2 }) }, false],
    ["arrays, which are not looked into", { list: [1] }, { list: [1] }, false],
    ["a prop that came or went", { a: 1 }, { a: 1, b: undefined }, false],
  ])("%s", (_, before, after, same) => {
    expect(sameProps(before, after)).toBe(same);
  });
});

describe("useStandIns", () => {
  it("gives one stand-in per key that calls the latest function, and none for none", () => {
    const { result } = renderHook(() => useStandIns());
    const first = vi.fn();
    const latest = vi.fn();
    const standIn = result.current("card\0toggle", first);
    expect(result.current("card\0toggle", latest)).toBe(standIn);
    standIn!();
    expect(first).not.toHaveBeenCalled();
    expect(latest).toHaveBeenCalledTimes(1);
    expect(result.current("card\0history", undefined)).toBeUndefined();
  });
});
