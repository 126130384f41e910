import { describe, expect, it } from "vitest";

import { linesHolding, renameLines, usesText, validName } from "./rename";

describe("renaming on the chosen lines", () => {
  const text = "let id = 1;\nidle(my_id, id);\nid + id\n";
  it("finds the lines that hold the name as a whole word, case and all", () => {
    expect(linesHolding(text, "id")).toEqual([
      { line: 1, text: "let id = 1;" },
      { line: 2, text: "idle(my_id, id);" },
      { line: 3, text: "id + id" },
    ]);
    expect(linesHolding(text, "ID")).toEqual([]);
    expect(linesHolding("a.b = 1\nab\n", "a.b")).toEqual([{ line: 1, text: "a.b = 1" }]);
  });

  it.each([
    { chosen: [1, 2, 3], result: "let key = 1;\nidle(my_id, key);\nkey + key\n" },
    { chosen: [3], result: "let id = 1;\nidle(my_id, id);\nkey + key\n" },
    { chosen: [], result: text },
  ])("on lines $chosen", ({ chosen, result }) => {
    expect(renameLines(text, "id", "key", new Set(chosen))).toBe(result);
  });

  it("keeps a dollar sign in the new name as it is", () => {
    expect(renameLines("id\n", "id", "$&x", new Set([1]))).toBe("$&x\n");
  });

  it.each([
    ["cache_size2", true],
    ["two words", false],
    ["", false],
    ["a-b", false],
  ])("takes %s as a name: %s", (name, valid) => {
    expect(validName(name as string)).toBe(valid);
  });

  it("names at most five files of the uses outside", () => {
    const uses = Array.from({ length: 7 }, (_, at) => ({ path: `f${at}.ts`, count: at + 1 }));
    expect(usesText(uses.slice(0, 1))).toBe("f0.ts (1 line)");
    expect(usesText(uses)).toBe("f0.ts (1 line), f1.ts (2 lines), f2.ts (3 lines), f3.ts (4 lines), f4.ts (5 lines) and 2 more files");
  });
});
