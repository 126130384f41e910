import { SourceMapGenerator } from "source-map-js";
import { describe, expect, it } from "vitest";

import { frameOf, readableStack } from "./stack";

// A built script whose line 1 holds two functions from two sources.
function built() {
  const map = new SourceMapGenerator({ file: "index-3f2a.js" });
  map.addMapping({ generated: { line: 1, column: 10 }, original: { line: 69, column: 2 }, source: "../../src/git/tree.ts", name: "countOf" });
  map.addMapping({ generated: { line: 1, column: 40 }, original: { line: 12, column: 4 }, source: "../../src/git/ChangesPanel.tsx", name: "ChangesPanel" });
  return map.toString();
}

const base64 = (text: string) => btoa(text);

describe("a failure's stack at the sources", () => {
  it.each([
    { line: "countOf@http://127.0.0.1:1420/assets/index-3f2a.js:1:11", frame: { indent: "", name: "countOf", url: "http://127.0.0.1:1420/assets/index-3f2a.js", line: 1, column: 11 } },
    { line: "    at Ft (http://h/src/git/tree.ts?t=17:3:9)", frame: { indent: "    ", name: "Ft", url: "http://h/src/git/tree.ts?t=17", line: 3, column: 9 } },
    { line: "@http://h/@vite/client:1:2", frame: { indent: "", name: "", url: "http://h/@vite/client", line: 1, column: 2 } },
    { line: "TypeError: undefined is not an object", frame: null },
    { line: "    at <anonymous>", frame: null },
  ])("reads the place of $line", ({ line, frame }) => {
    expect(frameOf(line)).toEqual(frame);
  });

  it.each([
    { how: "a map file beside it", script: "x\n//# sourceMappingURL=index-3f2a.js.map", files: { "http://h/assets/index-3f2a.js.map": built() } as Record<string, string> },
    { how: "an inline map", script: `x\n//# sourceMappingURL=data:application/json;base64,${base64(built())}`, files: {} as Record<string, string> },
  ])("tells each mapped place at its source, from $how", async ({ script, files }) => {
    const texts: Record<string, string> = { "http://h/assets/index-3f2a.js": script, ...files };
    const asked: string[] = [];
    const fetchText = async (url: string) => {
      asked.push(url);
      if (!(url in texts)) throw new Error("404");
      return texts[url];
    };
    const stack = ["Ft@http://h/assets/index-3f2a.js:1:11", "Qa@http://h/assets/index-3f2a.js:1:41", "Zz@http://h/assets/other.js:5:5", "In the view:"].join("\n");
    expect(await readableStack(stack, fetchText)).toBe(
      ["countOf (src/git/tree.ts:69:3)", "ChangesPanel (src/git/ChangesPanel.tsx:12:5)", "Zz@http://h/assets/other.js:5:5", "In the view:"].join("\n"),
    );
    // Each script is read once however many of its places the stack names.
    expect(asked.filter((url) => url === "http://h/assets/index-3f2a.js")).toHaveLength(1);
  });
});
