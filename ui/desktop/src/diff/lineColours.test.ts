import { describe, expect, it } from "vitest";

import { ColouredLines, markOfFile } from "./lineColours";
import type { FileDiffView } from "./types";

// Counts what it colours, so that a test sees which lines were highlighted again.
function counting() {
  const coloured: string[] = [];
  return { coloured, colour: (text: string) => (coloured.push(text), `<b>${text}</b>`) };
}

describe("coloured lines kept by range", () => {
  it("colours a range once and answers it again from what it holds", () => {
    const lines = new ColouredLines();
    const { coloured, colour } = counting();
    expect(lines.colour("f\0a", ["x", "y"], colour)).toEqual(["<b>x</b>", "<b>y</b>"]);
    expect(lines.colour("f\0a", ["x", "y"], colour)).toEqual(["<b>x</b>", "<b>y</b>"]);
    expect(coloured).toEqual(["x", "y"]);
  });

  it.each([
    { what: "a line changed in place", again: ["x", "z"], recoloured: ["z"] },
    { what: "rows moved down by one", again: ["w", "x"], recoloured: ["w", "x"] },
    { what: "a range grown at its end", again: ["x", "y", "v"], recoloured: ["v"] },
    { what: "a range shrunk", again: ["x"], recoloured: [] },
  ])("colours anew only what differs under the same key: $what", ({ again, recoloured }) => {
    const lines = new ColouredLines();
    lines.colour("k", ["x", "y"], counting().colour);
    const { coloured, colour } = counting();
    expect(lines.colour("k", again, colour)).toEqual(again.map((text) => `<b>${text}</b>`));
    expect(coloured).toEqual(recoloured);
    expect(lines.lines).toBe(again.length);
  });

  it("lets the least recently used ranges go past its limit, and never the one just coloured", () => {
    const lines = new ColouredLines(4);
    const first = counting();
    lines.colour("a", ["1", "2"], first.colour);
    lines.colour("b", ["3", "4"], first.colour);
    lines.colour("a", ["1", "2"], first.colour);
    lines.colour("c", ["5", "6"], first.colour);
    expect(lines.lines).toBe(4);
    const again = counting();
    lines.colour("a", ["1", "2"], again.colour);
    lines.colour("b", ["3", "4"], again.colour);
    // "b" was the oldest when "c" came; "a" had been read since.
    expect(again.coloured).toEqual(["3", "4"]);

    lines.colour("huge", ["7", "8", "9", "10", "11"], again.colour);
    expect(lines.lines).toBe(5);
    expect(lines.colour("huge", ["7", "8", "9", "10", "11"], again.colour)).toHaveLength(5);
  });
});

describe("a file's kept fingerprint", () => {
  const file = (patch: string) => ({ path: "a.txt", patch }) as FileDiffView;

  it("changes when the patch grows in place or the key differs, and not otherwise", () => {
    const grown = file("+x\n");
    const before = markOfFile("a.txt", grown);
    expect(markOfFile("a.txt", file("+x\n"))).toBe(before);
    expect(markOfFile("a.txt\0open", grown)).not.toBe(before);
    grown.patch += "+y\n";
    expect(markOfFile("a.txt", grown)).toBe(markOfFile("a.txt", file("+x\n+y\n")));
    expect(markOfFile("a.txt", grown)).not.toBe(before);
  });
});
