import { afterEach, describe, expect, it, vi } from "vitest";

import { djb2, explainPrompt, groupKeys, groupKeysInTurn, groupWhy, hunksOf, hunkKey, readAnswer, turnKey, whyInTurn, whyMarks, whyText, fileKey } from "./explain";
import type { MadeBy } from "./origins";
import { askAhead, fileWhys, hunkAround, hunkLines, rowGroups, rowWhy, type RowWhySource } from "./rowWhy";
import { restTimer } from "./rest";
import { parsePatch } from "./patch";

const patch = "@@ -10,4 +10,4 @@\n keep();\n-old_call();\n-}\n+new_call(strict);\n+check(strict);\n }\n";
const rows = hunksOf(patch)[0];
const answer = '{"hunks":[{"hunk":1,"why":"strict reading","groups":[{"first":"-11","last":"+11","why":"refuses short input"},{"first":"+12","why":"checks it"}]}]}';

afterEach(() => vi.useRealTimers());

describe("the keys answers are kept under", () => {
  it.each([
    ["", (5381).toString(36)],
    ["a", ((5381 * 33 + 97) >>> 0).toString(36)],
    ["é", ((5381 * 33 + 0xe9) >>> 0).toString(36)],
  ])("djb2 of %j is %s", (text, hash) => expect(djb2(text)).toBe(hash));

  it("keeps 32 bits over a long text, and names the file, hunk and turn", () => {
    expect(Number.parseInt(djb2("x".repeat(10_000)), 36)).toBeLessThan(2 ** 32);
    expect(turnKey("t1", "src/a.ts")).toBe("why:turn:t1:src/a.ts");
    expect(fileKey("a.ts", patch)).toBe(`why:a.ts:${djb2(patch)}`);
    expect(hunkKey("a.ts", rows.slice(0, 2))).toBe(`why:a.ts:${djb2("block\n10:10: keep();\n11::-old_call();")}`);
  });
});

describe("reading an answer", () => {
  it("takes the JSON between the first { and the last }, its groups' marks without blanks, last defaulting to first", () => {
    expect(readAnswer(`Here: ${answer.replace('"-11"', '" - 11 "')} done`)).toEqual([
      {
        why: "strict reading",
        groups: [
          { first: "-11", last: "+11", why: "refuses short input" },
          { first: "+12", last: "+12", why: "checks it" },
        ],
      },
    ]);
    expect(readAnswer('{"hunks":[{"groups":[{"first":"+1"},{"first":3,"why":"x"},{"first":"+2","why":"kept"}]}]}')).toEqual([
      { why: "", groups: [{ first: "+2", last: "+2", why: "kept" }] },
    ]);
  });

  it("reads a 10 MB answer as any other, and fails on a 10 MB one that is not JSON", () => {
    const long = "x".repeat(10_000_000);
    expect(readAnswer(`{"hunks":[{"hunk":1,"why":"${long}","groups":[]}]}`)[0].why.length).toBe(10_000_000);
    expect(() => readAnswer(`{${long}}`)).toThrow("the answer could not be read");
  });

  it.each([["no JSON here"], ["{not json}"], ['{"hunk":[]}'], ["}{"]])("fails on %j", (text) => {
    expect(() => readAnswer(text)).toThrow("the answer could not be read");
    expect(() => readAnswer(text, true)).toThrow("the kept answer could not be read");
  });
});

describe("the why of a row", () => {
  const read = readAnswer(answer)[0];
  it.each([
    ["a removed row in its group", 1, "refuses short input"],
    ["a removed brace inside the group", 2, "refuses short input"],
    ["the added row that replaces them", 3, "refuses short input"],
    ["a row of its own group", 4, "checks it"],
    ["an unchanged row", 0, ""],
    ["an unchanged brace", 5, ""],
  ])("%s", (_, at, why) => expect(groupWhy(rows, at, read)).toBe(why));

  it("leaves out groups naming lines the hunk lacks", () => {
    const stray = readAnswer('{"hunks":[{"groups":[{"first":"+99","last":"+12","why":"stray"}]}]}')[0];
    expect(groupWhy(rows, 4, stray)).toBe("");
  });

  it("finds a row in a turn's own patch by its kind and trimmed text", () => {
    const shown = parsePatch("@@ -1 +1,2 @@\n-old_call();\n+   check(strict);\n").rows[2];
    expect(whyInTurn(shown, patch, readAnswer(answer))).toEqual({ why: "checks it", hunkWhy: "strict reading" });
    expect(whyInTurn({ ...shown, text: "+elsewhere();" }, patch, readAnswer(answer))).toBeNull();
  });

  it.each([
    [{ state: "working" } as const, "Working out why…"],
    [{ state: "failed", error: "the agent stopped" } as const, "Could not work out why: the agent stopped."],
    [{ state: "done", why: "", hunkWhy: "" } as const, "The stream does not say why."],
    [{ state: "done", why: "The stream does not say why.", hunkWhy: "" } as const, "The stream does not say why."],
    [{ state: "done", why: "<script>x</script>", hunkWhy: "" } as const, "<script>x</script>"],
    [{ state: "unasked" } as const, null],
  ])("%j reads %j", (shown, text) => expect(whyText(shown)).toBe(text));
});

const made = (turn: string | null, atMs: number): MadeBy => ({
  turn,
  event: `f-${turn}`,
  atMs,
  by: "ana",
  source: "agent",
  prompt: "make reading strict",
  answer: "Reading is strict now.",
  edits: [{ call: "k", title: "Edit a.ts", command: null, newText: "", oldText: "", said: "Short input must fail.", saidFresh: true, thought: null }],
  command: null,
  said: "Short input must fail.",
  saidFresh: true,
  thought: null,
  commit: null,
  detour: null,
});

describe("where the ? of added rows stands", () => {
  // Rows: keep(); -old_call(); -}; +new_call(strict); +check(strict); }
  it.each([
    ["without an answer, at the hunk's first signature added row", null, [3]],
    ["at the first signature added row of each group", groupKeys(rows, readAnswer(answer)[0]), [3, 4]],
    ["once for a group that holds both added rows", groupKeys(rows, readAnswer('{"hunks":[{"groups":[{"first":"-11","last":"+12","why":"all"}]}]}')[0]), [3]],
    ["by a turn's answer, its rows found by their text", groupKeysInTurn(rows, "@@ -1,2 +1,2 @@\n+new_call(strict);\n+check(strict);\n", readAnswer('{"hunks":[{"groups":[{"first":"+1","why":"a"},{"first":"+2","why":"b"}]}]}')), [3, 4]],
  ])("%s", (_, groups, marks) => expect(whyMarks(rows, groups)).toEqual(marks));
});

describe("reading a row's why from the stream", () => {
  const parsed = parsePatch(patch).rows;
  const source = (kept: Record<string, string>, ask?: RowWhySource["ask"]): RowWhySource => ({
    path: "a.ts",
    about: "Strict reader",
    kept: new Map(Object.entries(kept)),
    records: [made("t2", 2000), made("t1", 1000)],
    turnPatch: async () => patch,
    ask,
  });

  it("uses a turn's kept answer without asking", async () => {
    let asked = 0;
    const { rows: hunk, at } = hunkAround(parsed, 5);
    expect(await rowWhy(source({ [turnKey("t1", "a.ts")]: answer }, async () => (asked++, "{}")), hunk, at)).toEqual({
      state: "done",
      why: "checks it",
      hunkWhy: "strict reading",
    });
    expect(asked).toBe(0);
  });

  it("gives the hunk's own answer with each group's lines, for the hunk card's list", async () => {
    const { rows: hunk, at } = hunkAround(parsed, 5);
    expect(await rowWhy(source({ [hunkKey("a.ts", hunk)]: answer }), hunk, at)).toEqual({
      state: "done",
      why: "checks it",
      hunkWhy: "strict reading",
      groups: [
        { lines: "-11–+11", why: "refuses short input" },
        { lines: "+12", why: "checks it" },
      ],
    });
  });

  it("gives a removed brace the why of the nearest signature row of its hunk", async () => {
    const { rows: hunk, at } = hunkAround(parsed, 3);
    expect(hunk[at].text).toBe("-}");
    expect(await rowWhy(source({ [turnKey("t1", "a.ts")]: answer }), hunk, at)).toMatchObject({ why: "refuses short input" });
  });

  it("shows a kept answer it cannot read as failed, and on a retry asks for the hunk instead", async () => {
    const keys: string[] = [];
    const ask = async (key: string) => (keys.push(key), answer);
    const { rows: hunk, at } = hunkAround(parsed, 3);
    expect(await rowWhy(source({ [turnKey("t1", "a.ts")]: "no json" }, ask), hunk, at)).toEqual({
      state: "failed",
      error: "the kept answer could not be read",
    });
    expect(await rowWhy(source({ [turnKey("t1", "a.ts")]: "no json" }, ask), hunk, at, true)).toMatchObject({ state: "done", why: "refuses short input" });
    expect(keys).toEqual([hunkKey("a.ts", hunk)]);
  });

  it("asks each hunk once while it is working or done, and again after a failure", async () => {
    const ask = vi.fn<(key: string, question: string) => Promise<string>>().mockRejectedValueOnce(new Error("the agent stopped")).mockResolvedValue(answer);
    const once = { ...source({}, ask), path: "once.ts" };
    const { rows: hunk, at } = hunkAround(parsed, 5);
    expect(await Promise.all([rowWhy(once, hunk, at), rowWhy(once, hunk, at)])).toEqual([
      { state: "failed", error: "the agent stopped" },
      { state: "failed", error: "the agent stopped" },
    ]);
    expect(await rowWhy(once, hunk, at, true)).toMatchObject({ state: "done", why: "checks it" });
    expect(await rowWhy(once, hunk, at)).toMatchObject({ state: "done", why: "checks it" });
    expect(ask).toHaveBeenCalledTimes(2);
    expect(ask.mock.calls[0][1]).toContain("File: once.ts\n\nHunk 1:\n 10\tkeep();");
  });

  it("gives up on an answer that does not come within three fifths of the 150 seconds", async () => {
    vi.useFakeTimers();
    const late = { ...source({}, () => new Promise<string>(() => {})), path: "late.ts" };
    const { rows: hunk, at } = hunkAround(parsed, 5);
    const shown = rowWhy(late, hunk, at);
    await vi.advanceTimersByTimeAsync(90_000);
    expect(await shown).toEqual({ state: "failed", error: "no answer came within 90 seconds" });
    expect(whyText(await shown)).toBe("Could not work out why: no answer came within 90 seconds.");
  });

  it("asks ahead only once the pointer rests 350 ms", async () => {
    vi.useFakeTimers();
    const ask = vi.fn(async () => answer);
    const ahead = { ...source({}, ask), path: "ahead.ts" };
    const { rows: hunk, at } = hunkAround(parsed, 5);
    const rest = restTimer();
    rest.enter(() => askAhead(ahead, hunk, at));
    await vi.advanceTimersByTimeAsync(349);
    rest.leave();
    await vi.advanceTimersByTimeAsync(1000);
    expect(ask).not.toHaveBeenCalled();
    rest.enter(() => askAhead(ahead, hunk, at));
    await vi.advanceTimersByTimeAsync(350);
    expect(ask).toHaveBeenCalledTimes(1);
  });

  it("asks nothing for a line that none of the turns' answers holds once every turn answered for the file", async () => {
    const ask = vi.fn(async () => "{}");
    const { rows: hunk, at } = hunkAround(parsed, 5);
    const answered = { [turnKey("t1", "a.ts")]: answer, [turnKey("t2", "a.ts")]: answer };
    const elsewhere = { ...source(answered, ask), turnPatch: async () => "@@ -1 +1 @@\n-a\n+b\n" };
    expect(whyText(await rowWhy(elsewhere, hunk, at))).toBe("The stream does not say why.");
    expect(ask).not.toHaveBeenCalled();
  });

  it("is unasked without an answer or a way to ask", async () => {
    const { rows: hunk, at } = hunkAround(parsed, 3);
    expect(await rowWhy(source({}), hunk, at)).toEqual({ state: "unasked" });
  });
});

describe("the made-by card's whys", () => {
  const two = "@@ -1,2 +1,2 @@\n-first_old();\n+first_new();\n keep();\n@@ -9,2 +9 @@\n-gone();\n-}\n";
  const answers = '{"hunks":[{"hunk":1,"why":"one","groups":[]},{"hunk":2,"why":"two","groups":[]}]}';
  const source = (kept: Record<string, string>, ask?: RowWhySource["ask"]): RowWhySource => ({
    path: "b.ts",
    about: null,
    kept: new Map(Object.entries(kept)),
    records: [made("t1", 1000)],
    turnPatch: async () => two,
    ask,
  });

  it.each([
    ["@@ -1 +1 @@\n-a\n+b\n", "line 1"],
    ["@@ -1 +4,3 @@\n+a\n+b\n+c\n", "lines 4–6"],
    ["@@ -3 +2,0 @@\n-gone\n", "removed line 3"],
    ["@@ -3,2 +2,0 @@\n-gone\n-}\n", "removed lines 3–4"],
  ])("%j names %s", (patch, lines) => expect(hunkLines(hunksOf(patch)[0])).toBe(lines));

  it("takes each hunk's why from the turn's kept answer without asking", async () => {
    const ask = vi.fn(async () => answers);
    expect(await fileWhys(source({ [turnKey("t1", "b.ts")]: answers }, ask), two)).toEqual({
      state: "done",
      hunks: [
        { lines: "line 1", why: "one" },
        { lines: "removed lines 9–10", why: "two" },
      ],
    });
    expect(ask).not.toHaveBeenCalled();
  });

  it("gives a hunk with no answer of its own its part of the whole file's kept answer, without asking; the hunk's own answer comes first", async () => {
    const ask = vi.fn(async () => "{}");
    const file = '{"hunks":[{"why":"one","groups":[]},{"why":"two","groups":[{"first":"-9","last":"-10","why":"drops the old reader"}]}]}';
    const hunk = hunksOf(two)[1];
    const withFile = (kept: Record<string, string>) => ({ ...source({ [fileKey("b.ts", two)]: file, ...kept }, ask), files: [{ path: "b.ts", patch: two }] });
    expect(await rowWhy(withFile({}), hunk, 1)).toEqual({ state: "done", why: "drops the old reader", hunkWhy: "two", groups: [{ lines: "-9–-10", why: "drops the old reader" }] });
    expect(await rowGroups(withFile({}), hunk)).toEqual(groupKeys(hunk, readAnswer(file)[1]));
    expect(await rowWhy(withFile({ [hunkKey("b.ts", hunk)]: '{"hunks":[{"why":"own","groups":[]}]}' }), hunk, 1)).toMatchObject({ hunkWhy: "own" });
    expect(ask).not.toHaveBeenCalled();
  });

  it("asks once for the whole file under its key when no turn answered", async () => {
    const ask = vi.fn(async () => answers);
    const whys = await fileWhys(source({}, ask), two);
    expect(whys).toMatchObject({ state: "done", hunks: [{ why: "one" }, { why: "two" }] });
    expect(ask.mock.calls.map((call) => (call as unknown[])[0])).toEqual([fileKey("b.ts", two)]);
  });
});

describe("the explanation question", () => {
  it("gives the file's hunks with their marks and numbers, and the turns that made it, oldest first", () => {
    const text = explainPrompt({ about: "Strict reader", path: "a.ts", hunks: [rows], records: [made("t2", 2000), made("t1", 1000)], time: (ms) => `T${ms}` });
    expect(text.startsWith("You explain a code change to a reviewer who asks, line by line, why it was made. Do not use tools.\n\n")).toBe(true);
    expect(text.split("\n\nThe work this change is part of:")[1]).toBe(
      [
        " Strict reader",
        "File: a.ts",
        "",
        "Hunk 1:",
        " 10\tkeep();",
        "-11\told_call();",
        "-12\t}",
        "+11\tnew_call(strict);",
        "+12\tcheck(strict);",
        " 13\t}",
        "",
        "Turns that changed this file, oldest first (the tag in brackets beside a line names its turn):",
        "",
        "Turn T1000:",
        "Asked: make reading strict",
        "Said while editing: Short input must fail.",
        "Answer at the end: Reading is strict now.",
        "",
        "Turn T2000:",
        "Asked: make reading strict",
        "Said while editing: Short input must fail.",
        "Answer at the end: Reading is strict now.",
      ].join("\n"),
    );
  });
});
