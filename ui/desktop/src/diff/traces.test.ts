import { describe, expect, it } from "vitest";

import type { PlanEntryData } from "../model/app";
import { factsOf } from "./facts";
import { editOf, madeBy, planEntry } from "./fixtures";
import type { MadeBy } from "./origins";
import { hunksOf } from "./explain";
import {
  baseName,
  namesIn,
  planSearch,
  sentenceScore,
  sentencesOf,
  symbolsOf,
  tooCommon,
  traceMeaning,
  tracesOf,
  traceTag,
  wordsOfTurn,
  type TraceLevel,
} from "./traces";

const edit = editOf;
const made = madeBy;
const plan = planEntry;

// A new function and its call in gauge.cpp.
const gauge = "@@ -0,0 +1,7 @@\n+int readGauge(int raw) {\n+  return raw / 4;\n+}\n+\n+int main() {\n+  return readGauge(8);\n+}\n";
const gaugeRows = hunksOf(gauge)[0];
const time = (ms: number) => `T${ms}`;

describe("the trace levels", () => {
  it.each<[TraceLevel, string, string]>([
    ["cites", "cites these lines", "Words of the stream that cite the lines changed here."],
    ["names", "names this code", "Words of the stream that name code changed here."],
    ["edit", "said at the edit", "What the agent said or thought right before the edit, without naming it."],
    ["file", "about this file", "Words of the stream about the file, not about this part of it."],
    ["commit", "commit message", "The subject of the commit the turn made; nothing closer speaks of it."],
    ["command", "by a command", "A command the agent ran changed the file; nothing speaks of this part."],
    ["request", "the request", "What the turn was asked; nothing in it speaks of this part."],
    ["turn", "turn only", "Only the turn that made it is known; nothing in the stream speaks of it."],
    ["hand", "by hand", "Changed by hand between turns; nothing in the stream speaks of it."],
    ["outside", "outside the stream", "No turn or edit of the stream made it: a rebase or another commit."],
  ])("%s is tagged %j", (level, tag, meaning) => {
    expect(traceTag(level)).toBe(tag);
    expect(traceMeaning(level)).toBe(meaning);
  });

  const fromPlan = [plan("Next add a readGauge function that turns the raw count into a reading, and call it from main.")];
  const levelsOf = (record: MadeBy | null, entries: PlanEntryData[] = [], rows = gaugeRows, path = "src/gauge.cpp") =>
    tracesOf({ path, paths: [path], rows, made: record, records: record ? [record] : [], plan: entries, time }).map((trace) => [trace.level, trace.text]);

  it.each<[string, MadeBy | null, PlanEntryData[], [TraceLevel, string][]]>([
    ["an earlier step's sentence naming the new function", made(), fromPlan, [["names", fromPlan[0].text]]],
    ["the turn's own words naming it", made({ edits: [edit({ said: "Adding readGauge so the count reads as a value.", saidFresh: true })] }), [], [["names", "Adding readGauge so the count reads as a value."]]],
    ["what was said right before the edit", made({ edits: [edit({ said: "The gauge reading needs a raw division here.", saidFresh: true })] }), [], [["edit", "The gauge reading needs a raw division here."]]],
    ["the answer about the file", made({ answer: "Done. The gauge file now divides the count by four." }), [], [["file", "The gauge file now divides the count by four."]]],
    ["the commit's subject, then the request", made({ commit: "Read gauges", prompt: "Make it read\nmore" }), [], [["commit", "Read gauges"], ["request", "Make it read"]]],
    ["a pasted command as the request", made({ commit: "Read gauges", prompt: "git pull && make" }), [], [["commit", "Read gauges"], ["request", "a pasted command"]]],
    ["the command of a process change", made({ edits: [], source: "process", command: "clang-format -i src/gauge.cpp" }), [], [["command", "clang-format -i src/gauge.cpp"]]],
    ["a turn nothing speaks of", made({ prompt: "write it" }), [], [["turn", "Only the turn that made it is known; nothing in the stream speaks of it."]]],
    ["a hand edit nothing speaks of", made({ turn: null, edits: [], source: "human" }), [], [["hand", "Changed by hand between turns; nothing in the stream speaks of it."]]],
    ["lines no turn made", null, [], [["outside", "No turn or edit of the stream made it: a rebase or another commit."]]],
  ])("%s", (_, record, entries, levels) => expect(levelsOf(record, entries)).toEqual(levels));

  it("cites the lines when a sentence names the file with a line near the change", () => {
    const rows = hunksOf("@@ -40,2 +40,2 @@\n-  total = 0;\n+  total = start;\n   keep();\n")[0];
    const cite = plan("The reset in gauge.cpp at line 41 loses the gauge start value when the count restarts.");
    const far = plan("The reset in gauge.cpp at line 90 loses the gauge start value when the count restarts.");
    expect(levelsOf(made(), [cite], rows)[0][0]).toBe("cites");
    expect(tracesOf({ path: "src/gauge.cpp", paths: [], rows, made: made(), records: [], plan: [cite], time })[0].detail).toBe("— the answer, T1000, citing these lines");
    expect(levelsOf(made(), [far], rows)[0]?.[0]).not.toBe("cites");
  });

  it("passes over the words of the file's own turns in this stream, not another step's turn of the same id", () => {
    const ownWords = [{ ...fromPlan[0], own: true }];
    expect(levelsOf(made({ turn: "t1" }), ownWords)).toEqual([["turn", traceMeaning("turn")]]);
    expect(levelsOf(made({ turn: "t1" }), fromPlan)).toEqual([["names", fromPlan[0].text]]);
  });
});

describe("names, symbols and sentences", () => {
  it.each([
    ["src/gauge.cpp", "gauge"],
    ["src/parser/index.ts", "parser"],
    ["src/gauge/tests/main.rs", "gauge"],
    ["CMakeLists.txt", "CMakeLists"],
  ])("the base name of %s is %s", (path, base) => expect(baseName(path)).toBe(base));

  it("takes the file's base name and the uncommon words of its added lines, once regardless of case", () => {
    expect(symbolsOf("src/gauge.cpp", ["int readGauge(int raw) {", "  return ReadGauge(value) + offset;"])).toEqual(["gauge", "readGauge", "offset"]);
  });

  it.each([
    ["src/a.cpp", "+  readGauge(raw_count); // oldName here\n+/* hiddenName */ HTTPServer x;", ["readGauge", "raw_count", "HTTPServer"]],
    ["build.cmake", "+set(QV_TESTS ON) # commentName\n", ["QV_TESTS"]],
    ["src/a.cpp", "+  std::unique_ptr<int> p = std::make_unique<int>(uint32_t{1});\n", []],
    ["src/a.cpp", "+ * docName in a comment's body\n", []],
  ])("the names in the changed lines of %s", (path, lines, names) => {
    expect(namesIn(path, hunksOf(`@@ -1 +1,2 @@\n${lines}`)[0])).toEqual(names);
  });

  it("drops a name that as many plan sentences hold as the rule allows, and keeps one held less often", () => {
    const sentences = Array.from({ length: 6 }, (_, at) => `Sentence ${at} mentions readGauge as a word.`);
    expect(tooCommon(["readGauge", "parseTotal"], sentences)).toEqual(new Set(["readGauge"]));
    expect(tooCommon(["readGauge"], sentences.slice(1))).toEqual(new Set());
    // A long plan needs more sentences: one in two hundred.
    const long = [...sentences, ...Array.from({ length: 1400 }, () => "Nothing here at all, truly.")];
    expect(tooCommon(["readGauge"], long)).toEqual(new Set());
  });

  it("splits a text into sentences that read as words, without list marks or code", () => {
    expect(
      sentencesOf("1. First we read the gauge value. Then we (carefully) print it here!\n- return total;\nif the value is low we stop now\n+ added line is code\nShort one."),
    ).toEqual(["First we read the gauge value.", "Then we (carefully) print it here!"]);
  });

  it.each([
    ["the first symbol and its words", "The gauge must be read at start.", 4 + 1 + 1],
    ["the first and a further symbol", "The gauge reads through readGauge now.", 4 + 2 + 1 + 1],
    ["another file's name", "The gauge and the dial both change today.", 4 - 3 + 1],
    ["only a word of a symbol, in another form", "The sensor reads values every second now.", 1],
    ["nothing of them", "Unrelated words only in this one.", 0],
  ])("a sentence with %s scores %i", (_, sentence, score) => {
    expect(sentenceScore(sentence, ["gauge", "readGauge"], ["dial"])).toBe(score);
  });

  it("takes the words of the turn from a fresh text, else the best sentence of thoughts, earlier texts and the answer", () => {
    const symbols = ["gauge", "readGauge"];
    expect(wordsOfTurn(made({ edits: [edit({ said: "Now the gauge gets read.", saidFresh: true })] }), symbols, [])).toEqual({ source: "said", text: "Now the gauge gets read." });
    expect(wordsOfTurn(made({ edits: [edit({ thought: "I should change the gauge reading now.", said: "Working on it now, slowly.", saidFresh: true })] }), symbols, [])).toEqual({
      source: "thought",
      text: "I should change the gauge reading now.",
    });
    expect(wordsOfTurn(made({ edits: [edit({ said: "Working on it now, slowly.", saidFresh: true })] }), symbols, [])).toEqual({ source: "said", text: "Working on it now, slowly." });
    expect(wordsOfTurn(made({ edits: [edit({ said: "Earlier the gauge was wrong in this place.", saidFresh: false })] }), symbols, [])?.source).toBe("said-earlier");
  });

  it("finds the best plan sentence, a report naming the file's symbol ahead of a plain answer", () => {
    const symbols = ["gauge", "readGauge"];
    const answer = plan("We will add readGauge so the gauge value is read once.", { event: "a" });
    const report = plan("Found that readGauge is missing and the gauge value is read twice.", { event: "r", kind: "report", turn: "t2" });
    expect(planSearch([answer, report], new Set(["t2"]), "src/gauge.cpp", symbols, [], [])?.entry.event).toBe("r");
    expect(planSearch([{ ...answer, own: true }], new Set(["t1"]), "src/gauge.cpp", symbols, [], [])).toBeNull();
  });
});

describe("facts from the diff", () => {
  const files = (more: Record<string, string>) => Object.entries({ "src/gauge.cpp": gauge, ...more }).map(([path, patch]) => ({ path, patch }));

  it.each([
    ["a new function and the function calling it", files({}), ["New: readGauge, called from main.", "New: main, not called anywhere else in this change."]],
    [
      "a call from another file of the change",
      files({ "src/app.cpp": "@@ -3,3 +3,4 @@ int run(int argc) {\n   int raw = argc;\n+  show(readGauge(raw));\n   return 0;\n" }),
      ["New: readGauge, called from main, run in app.cpp.", "New: main, not called anywhere else in this change."],
    ],
  ])("%s", (_, all, facts) => expect(factsOf("src/gauge.cpp", gaugeRows, all)).toEqual(facts));

  it("names nothing for a function that the removed lines declared too, nor for control lines", () => {
    const rows = hunksOf("@@ -1,2 +1,2 @@\n-int readGauge(long raw) {\n+int readGauge(int raw) {\n+if (ready(x)) {\n")[0];
    expect(factsOf("src/gauge.cpp", rows, [{ path: "src/gauge.cpp", patch: "@@ -1,2 +1,2 @@\n-int readGauge(long raw) {\n+int readGauge(int raw) {\n+if (ready(x)) {\n" }])).toEqual([]);
  });

  it("says where three or more moved lines came from", () => {
    const body = ["  const int scaled = raw * factor;", "  const int offset = scaled - zero;", "  return offset / divisor;"];
    const into = `@@ -0,0 +1,5 @@\n+int scale(int raw) {\n${body.map((line) => "+" + line).join("\n")}\n+}\n`;
    const from = `@@ -10,5 +10,1 @@ int legacyRead(int raw) {\n${body.map((line) => "-" + line).join("\n")}\n-  // gone\n+  return scale(raw);\n`;
    const facts = factsOf("src/scaling.cpp", hunksOf(into)[0], [
      { path: "src/scaling.cpp", patch: into },
      { path: "src/old.cpp", patch: from },
    ]);
    expect(facts).toEqual(["New: scale, called from legacyRead in old.cpp.", "3 of its lines were moved here from legacyRead in old.cpp."]);
    const two = factsOf("src/scaling.cpp", hunksOf(into)[0], [{ path: "src/old.cpp", patch: from.replace(`-${body[2]}\n`, "") }]);
    expect(two.some((fact) => fact.includes("moved"))).toBe(false);
  });
});
