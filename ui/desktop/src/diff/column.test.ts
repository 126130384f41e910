import { describe, expect, it } from "vitest";

import { offsetsOf, piecesOf, spanOf } from "./column";

// Four items of 100, 50, 200 and 10 pixels: they start at 0, 100, 150 and 350, and end at 360.
const offsets = offsetsOf([100, 50, 200, 10]);

describe("the items of a column within the view", () => {
  it.each([
    { top: 0, bottom: 1, span: { from: 0, to: 1 } },
    { top: 99, bottom: 101, span: { from: 0, to: 2 } },
    // An item that ends where the view starts is not in it, nor one that starts where it ends.
    { top: 100, bottom: 150, span: { from: 1, to: 2 } },
    { top: 120, bottom: 400, span: { from: 1, to: 4 } },
    // A view past the end still draws the last item, so that the column never goes empty.
    { top: 500, bottom: 900, span: { from: 3, to: 4 } },
    { top: 0, bottom: 10_000, span: { from: 0, to: 4 } },
  ])("from $top to $bottom draws $span.from up to $span.to", ({ top, bottom, span }) => {
    expect(spanOf(offsets, top, bottom)).toEqual(span);
  });

  it("has nothing to draw in an empty column", () => {
    expect(spanOf(offsetsOf([]), 0, 100)).toEqual({ from: 0, to: 0 });
  });
});

describe("the pieces of a column", () => {
  it.each([
    { span: { from: 1, to: 3 }, kept: [], pieces: [{ spacer: 100, at: 0 }, { index: 1 }, { index: 2 }, { spacer: 10, at: 3 }] },
    // An item kept far from the view splits the spacers around it.
    { span: { from: 0, to: 1 }, kept: [2], pieces: [{ index: 0 }, { spacer: 50, at: 1 }, { index: 2 }, { spacer: 10, at: 3 }] },
    { span: { from: 3, to: 4 }, kept: [0], pieces: [{ index: 0 }, { spacer: 250, at: 1 }, { index: 3 }] },
  ])("span $span.from to $span.to keeping $kept", ({ span, kept, pieces }) => {
    const made = piecesOf(offsets, span, (index) => kept.includes(index));
    expect(made).toEqual(pieces);
    // What is drawn and what stands in add up to the whole column.
    const height = made.reduce((sum, piece) => sum + ("spacer" in piece ? piece.spacer : offsets[piece.index + 1] - offsets[piece.index]), 0);
    expect(height).toBe(360);
  });
});
