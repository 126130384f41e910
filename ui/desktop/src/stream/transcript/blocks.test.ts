import { describe, expect, it } from "vitest";

import { BLOCK_ROWS, noPlaces, placeRows } from "./blocks";

const keys = (from: number, to: number) => Array.from({ length: to - from }, (_, at) => `r${from + at}`);
// The block of each key, as a map, after placing the given lists in turn.
const placed = (...lists: string[][]) => {
  const places = noPlaces();
  let blocks: number[] = [];
  for (const list of lists) blocks = placeRows(places, list);
  const last = lists[lists.length - 1];
  return new Map(last.map((key, at) => [key, blocks[at]]));
};
const sizes = (blocks: Map<string, number>) => [...new Set(blocks.values())].map((block) => [...blocks.values()].filter((b) => b === block).length);

describe("blocks of rows", () => {
  it("cuts a first list into full blocks from its top", () => {
    expect(sizes(placed(keys(0, 45)))).toEqual([BLOCK_ROWS, BLOCK_ROWS, 5]);
  });

  it("keeps each row in its block when rows come in above, below or in between", () => {
    const first = placed(keys(100, 145));
    const cases: { name: string; next: string[] }[] = [
      { name: "above", next: keys(70, 145) },
      { name: "below", next: keys(100, 170) },
      { name: "in between", next: [...keys(100, 110), "new", ...keys(110, 145)] },
      { name: "one gone", next: [...keys(100, 110), ...keys(111, 145)] },
    ];
    for (const { name, next } of cases) {
      const blocks = placed(keys(100, 145), next);
      for (const [key, block] of first) if (blocks.has(key)) expect(blocks.get(key), `${name}: ${key}`).toBe(block);
      // Every block is one run of rows.
      const order = next.map((key) => blocks.get(key));
      expect(new Set(order).size, name).toBe(order.filter((block, at) => block !== order[at - 1]).length);
    }
  });

  it("forms full blocks next to the old first one for rows that came in above, and fills the last one below", () => {
    expect(sizes(placed(keys(100, 145), keys(70, 145)))).toEqual([10, BLOCK_ROWS, BLOCK_ROWS, BLOCK_ROWS, 5]);
    expect(sizes(placed(keys(100, 145), keys(100, 170)))).toEqual([BLOCK_ROWS, BLOCK_ROWS, BLOCK_ROWS, 10]);
  });

  it("starts again when no row is known", () => {
    expect(sizes(placed(keys(0, 30), keys(50, 75)))).toEqual([BLOCK_ROWS, 5]);
  });
});
