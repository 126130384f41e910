import { describe, expect, it } from "vitest";

import { event } from "../stream/testEvents";
import type { EventView } from "../model/types";
import { cut, editOfHunk, howEdited, howMade, madeByOf, makerButton, type MadeBy } from "./origins";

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
    expect(made[1].edits).toEqual([
      { call: "k1", title: "Edit src/a.ts", command: null, newText: "read_strict()\ncheck()", oldText: "read()", said: "The reader must refuse short input.", saidFresh: true, thought: null },
    ]);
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

// A turn's record with one edit.
const made = (newText: string, oldText = "", command: string | null = null): MadeBy => ({
  ...{ turn: "t", event: "e", atMs: 0, by: "ana", source: "agent", prompt: null, answer: null, command: null, said: null, saidFresh: false, thought: null, commit: null, detour: null },
  edits: [{ call: "k", title: "Edit", command, newText, oldText, said: null, saidFresh: false, thought: null }],
});

describe("editOfHunk", () => {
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

describe("made-by records in full", () => {
  const turn = (more: EventView[]) => [
    event("s", "turn_start", "t1", { wallMs: 1000 }),
    event("p", "prompt", "t1", { wallMs: 1001, author: "ana", text: "tidy notes.txt" }),
    ...more,
    event("f", "file_change", "t1", { wallMs: 1500, text: "M notes.txt", detail: more.some((one) => one.id === "process") ? "process" : "agent" }),
    event("e", "turn_end", "t1", { wallMs: 2000 }),
  ];
  const call = (id: string, input: Record<string, unknown>, more: Partial<EventView> = {}) =>
    event(id, "tool_call", "t1", { text: more.text ?? "Run", data: { callId: id, input, kind: more.detail ?? "execute" } });

  it.each([
    ["a here-document into the file", "cat > notes.txt <<'EOF'\nhi\nEOF", true],
    ["an edit in place", "sed -i s/a/b/ notes.txt", true],
    ["a redirection into the file", "echo hi > docs/notes.txt", true],
    ["tee", "echo hi | tee notes.txt", true],
    ["only reading it", "cat notes.txt", false],
    ["a redirection into another file", "echo hi > notes.txt.bak", false],
  ])("a command counts as an edit for %s", (_, command, counts) => {
    expect(madeByOf(turn([call("k", { command })]), "notes.txt")[0].edits.length).toBe(counts ? 1 : 0);
  });

  it("keeps reads, searches and calls titled so out of the edits", () => {
    const looks = [call("r", { file_path: "notes.txt" }, { detail: "read" }), call("g", { path: "notes.txt" }, { text: "Grep notes" })];
    expect(madeByOf(turn(looks), "notes.txt")[0].edits).toEqual([]);
  });

  it("says what was said before each edit, fresh only when nothing came between, and the latest thought", () => {
    const made = madeByOf(
      turn([
        event("m1", "agent_message", "t1", { text: "First I fix the title." }),
        call("k1", { file_path: "/repo/notes.txt", content: "a" }),
        event("m2", "agent_message", "t1", { text: "Now the list." }),
        event("th", "thought", "t1", { text: "The list needs **numbers**." }),
        call("k2", { file_path: "notes.txt", content: "b" }),
      ]),
      "notes.txt",
    )[0];
    expect(made.edits.map((edit) => [edit.said, edit.saidFresh, edit.thought])).toEqual([
      ["First I fix the title.", true, null],
      ["Now the list.", false, "The list needs numbers."],
    ]);
    expect([made.said, made.saidFresh]).toEqual(["First I fix the title.", true]);
  });

  it("keeps a call's title through an update that is only preparing, and takes a real one", () => {
    const calls = (second: string) => [
      event("c1", "tool_call", "t1", { text: "Preparing file…", data: { callId: "k", input: {} } }),
      event("c2", "tool_call", "t1", { text: "Write notes.txt", data: { callId: "k", input: { file_path: "notes.txt", content: "x" } } }),
      event("c3", "tool_call", "t1", { text: second, data: { callId: "k" } }),
    ];
    expect(madeByOf(turn(calls("Preparing again")), "notes.txt")[0].edits.map((edit) => edit.title)).toEqual(["Write notes.txt"]);
    expect(madeByOf(turn(calls("Wrote notes.txt")), "notes.txt")[0].edits.map((edit) => edit.title)).toEqual(["Wrote notes.txt"]);
  });

  it("gives a process change its command, the turn's commit subject and its detour's lesson", () => {
    const made = madeByOf(
      [
        ...turn([
          event("th", "thought", "t1", { text: "Formatting first." }),
          event("process", "tool_call", "t1", { text: "Run", data: { callId: "k", input: { command: "cargo fmt --all\necho done" } } }),
        ]),
        event("c1", "commit_observed", "t1", { wallMs: 1800, data: { relation: "created", subject: "Format the notes" } }),
        event("c2", "commit_observed", "t1", { wallMs: 1900, reverted: true, data: { relation: "created", subject: "Undone" } }),
        event("c3", "commit_observed", "t1", { wallMs: 3100, data: { relation: "created", subject: "Much later" } }),
        event("d", "detour", null, { detail: "formatting was not asked for", data: { detourId: "d1", op: "fold", turns: ["t1"] } }),
      ],
      "notes.txt",
    )[0];
    expect(made).toMatchObject({ source: "process", command: "cargo fmt --all", thought: "Formatting first.", commit: "Format the notes", detour: "formatting was not asked for" });
    expect(howMade(made)).toBe("by a command the agent ran");
  });

  it("names both paths of a renamed file", () => {
    const renamed = [event("f", "file_change", null, { wallMs: 10, author: "bo", text: "R old.txt → new.txt" })];
    expect(madeByOf(renamed, "old.txt").length).toBe(1);
    expect(madeByOf(renamed, "new.txt").length).toBe(1);
  });

  const edit = (title: string, command: string | null) => ({ call: "k", title, command, newText: "", oldText: "", said: null, saidFresh: false, thought: null });
  it.each([
    ["Edit notes.txt\nmore", null, "Edit notes.txt"],
    ["", null, "an edit"],
    ["Run", "cd app && python3 - <<'EOF'", "through a Python script the agent ran"],
    ["Run", "bash <<EOF", "through a shell script the agent ran"],
    ["Run", "cat > notes.txt <<EOF", "written whole by a command the agent ran"],
    ["Run", "sed -i s/a/b/ notes.txt", "edited in place by a command the agent ran"],
    ["Run", "x".repeat(73), "ran " + "x".repeat(69) + "…"],
    ["Run", "x".repeat(72), "ran " + "x".repeat(72)],
  ])("an edit titled %j with the command %j reads %j", (title, command, how) => expect(howEdited(edit(title, command))).toBe(how));
});

describe("matching a hunk to an edit", () => {
  const lines = (n: number) => Array.from({ length: n }, (_, at) => `line_${at}()`);
  it.each([
    ["a share of 0.5", made(lines(50).join("\n")), lines(100), [], true],
    ["a share of 0.49", made(lines(49).join("\n")), lines(100), [], false],
    ["removed lines in the old text when nothing is added", made("", "gone_call()"), [], ["gone_call()"], true],
    ["lines found in the command", made("", "", "sed -i 's/a/new_call()/' x"), ["new_call()"], [], true],
    ["short lines left out when longer ones exist", made("long_line()"), ["long_line()", "}", "}", "}"], [], true],
  ])("%s", (_, record, added, removed, matched) => {
    expect(editOfHunk([record], added, removed) !== null).toBe(matched);
  });
});
