import { describe, expect, it } from "vitest";

import { event } from "../stream/testEvents";
import { cut, editOfHunk, madeByOf, makerButton, type MadeBy } from "./origins";

// A turn of ana's that edits src/a.ts after saying why, with a hand edit of it later.
const events = [
  event("s1", "turn_start", "t1", { wallMs: 1000 }),
  event("p1", "prompt", "t1", { wallMs: 1001, author: "ana", text: "Make **parsing** strict" }),
  event("m1", "agent_message", "t1", { wallMs: 1002, text: "The reader must refuse short input." }),
  event("c1", "tool_call", "t1", { wallMs: 1003, text: "Edit src/a.ts", data: { callId: "k1", input: { file_path: "/work/app/src/a.ts", old_string: "read()", new_string: "read_strict()\ncheck()" } } }),
  event("r1", "tool_result", "t1", { wallMs: 1004, data: { callId: "k1", diffs: [] } }),
  event("c2", "tool_call", "t1", { wallMs: 1005, text: "Edit src/b.ts", data: { callId: "k2", input: { file_path: "src/b.ts", new_string: "other()" } } }),
  event("f1", "file_change", "t1", { wallMs: 1006, text: "M src/a.ts", detail: "agent" }),
  event("f2", "file_change", "t1", { wallMs: 1006, text: "M src/b.ts", detail: "agent" }),
  event("m2", "agent_message", "t1", { wallMs: 1007, text: "Done: it refuses short input." }),
  event("f3", "file_change", null, { wallMs: 5000, author: "bo", text: "M src/a.ts", detail: "human" }),
  event("f4", "file_change", null, { wallMs: 6000, author: "bo", text: "M src/a.ts", reverted: true }),
];

describe("madeByOf", () => {
  it("reads a turn's maker with its prompt, answer and the edit of the path with what was said before it, and hand edits, newest first", () => {
    const made = madeByOf(events, "src/a.ts");
    expect(made.map((m) => [m.turn, m.event, m.by, m.source])).toEqual([
      [null, "f3", "bo", "human"],
      ["t1", "f1", "ana", "agent"],
    ]);
    expect(made[1]).toMatchObject({ atMs: 1000, prompt: "Make parsing strict", answer: "Done: it refuses short input." });
    expect(made[1].edits).toEqual([{ call: "k1", title: "Edit src/a.ts", newText: "read_strict()\ncheck()", oldText: "read()", said: "The reader must refuse short input." }]);
  });

  it("takes a tool's reported diff of the path over its input", () => {
    const reported = [...events.slice(0, 4), event("r1", "tool_result", "t1", { data: { callId: "k1", diffs: [{ path: "src/a.ts", oldText: "x", newText: "y" }] } }), events[6]];
    expect(madeByOf(reported, "src/a.ts")[0].edits[0]).toMatchObject({ newText: "y", oldText: "x" });
  });

  it("labels the heading's button by the latest maker and counts the others", () => {
    const button = makerButton(madeByOf(events, "src/a.ts"))!;
    expect(button.label).toMatch(/^edited \d\d:\d\d \+1$/);
    expect(button.title).toMatch(/^Edited at \d\d:\d\d, by hand; Turn at \d\d:\d\d, by the agent; ana asked$/);
    expect(makerButton([])).toBeNull();
  });
});

describe("editOfHunk", () => {
  const made = (newText: string): MadeBy => ({ turn: "t", event: "e", atMs: 0, by: "ana", source: "agent", prompt: null, answer: null, edits: [{ call: "k", title: "Edit", newText, oldText: "", said: null }] });
  it.each([
    ["half of the added lines found", "a()\nb()", ["a()", "c()"], true],
    ["fewer than half found", "a()", ["a()", "c()", "d()"], false],
    ["every line found, blanks left out", "a()\nb()", ["  a()", "", "b()"], true],
    ["nothing added", "a()", [], false],
  ])("%s", (_, newText, added, matched) => {
    expect(editOfHunk([made(newText)], added) !== null).toBe(matched);
  });

  it("cuts texts without markdown's marks", () => {
    expect(cut("## Title\nSee [the docs](http://x) and `code`")).toBe("Title\nSee the docs and code");
    expect(cut("  ")).toBeNull();
  });
});
