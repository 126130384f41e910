import { describe, expect, it } from "vitest";

import { hunksOf } from "./explain";
import { editOf, fileDiff, madeBy, planEntry, step } from "./fixtures";
import { questionOf } from "./prompt";

const patch = "@@ -1,2 +1,6 @@\n // gauges\n-int old();\n+int readGauge(int raw) {\n+  return raw / 4;\n+}\n+int main() { return readGauge(8); }\n";
const made = madeBy({
  prompt: "Add the reader",
  answer: "Added readGauge.",
  edits: [editOf({ title: "Write gauge.cpp", said: "Writing the reader now.", saidFresh: true, thought: "The raw count needs scaling." })],
});
const earlier = planEntry("Next add a readGauge function that scales the raw gauge count. Unrelated words come after that one.");

describe("the explanation question", () => {
  it("gives the hunk's rows with their turns, the diff's facts, the turns and the earlier steps' sentences, byte for byte", () => {
    const steps = [step("t2", [fileDiff("src/gauge.cpp", { patch })], { atMs: 2000 })];
    const question = questionOf({
      about: "Gauges",
      path: "src/gauge.cpp",
      hunks: hunksOf(patch),
      records: [made],
      files: [{ path: "src/gauge.cpp", patch }],
      plan: [earlier],
      steps,
      time: (ms) => `T${ms / 1000}`,
    });
    expect(question).toBe(
      [
        "You explain a code change to a reviewer who asks, line by line, why it was made. Do not use tools.",
        "",
        "For each numbered hunk below, split its changed lines (+ and -) into groups that serve one purpose, as small as they stay meaningful: a single line when it stands alone (an include, a declaration, a changed condition). A line that is only a brace, a blank or a comment continuation belongs to the group of the code it serves; a removed line and the added line that replaces it belong to one group. For each group, answer why those lines were changed, in one short sentence of at most 25 words: lead with the reason (the problem they solve or what they make possible), do not restate what the code does, and do not repeat the purpose of the whole work. Then give the hunk's purpose in one sentence of at most 25 words.",
        "",
        "Rules:",
        "- Base every statement on the code shown and the material below. Say nothing the code does not do.",
        "- Where turns disagree, the later turn's account holds: it may have changed what an earlier turn did.",
        "- An earlier step's text is a proposal: use it only where the code does what it proposed.",
        '- Where nothing in the material covers lines (lines changed by hand, or a turn that said nothing about them), work out the most likely reason from what the user asked in the turns and from the code itself, and start with "Likely:". Do not use Likely where a turn or an earlier step does explain the lines. Only when even that is unclear, write exactly: The stream does not say why.',
        "- Plain, logical words a reviewer reads at a glance. No filler, no hedging beyond Likely.",
        "",
        'Answer with JSON only: {"hunks":[{"hunk":1,"why":"…","groups":[{"first":"+147","last":"+152","why":"…"}]}]}. Name the first and last line of each group by its mark and number exactly as shown (such as -41 or +41: a removed and an added line may have the same number). Every changed line must be in one group.',
        "",
        "The work this change is part of: Gauges",
        "File: src/gauge.cpp",
        "",
        "Hunk 1:",
        " 1\t// gauges",
        "-2 [turn T2]\tint old();",
        "+2 [turn T2]\tint readGauge(int raw) {",
        "+3 [turn T2]\t  return raw / 4;",
        "+4 [turn T2]\t}",
        "+5 [turn T2]\tint main() { return readGauge(8); }",
        "Fact from the diff: New: readGauge, called from main.",
        "Fact from the diff: New: main, not called anywhere else in this change.",
        "",
        "Turns that changed this file, oldest first (the tag in brackets beside a line names its turn):",
        "",
        "Turn T2:",
        "Asked: Add the reader",
        "Said while editing: Writing the reader now.",
        "Said while editing: The raw count needs scaling.",
        "Answer at the end: Added readGauge.",
        "",
        "From earlier steps of this work (proposals and findings, not necessarily what was done):",
        "- (Plan gauges, answer, T1) Next add a readGauge function that scales the raw gauge count.",
      ].join("\n"),
    );
  });

  it.each([
    ["a file that ends in a line feed", "@@ -0,0 +1 @@\n+a note\n"],
    ["a file without a final line feed, whose marker is no line to ask about", "@@ -0,0 +1 @@\n+a note\n\\ No newline at end of file\n"],
  ])("leaves out the tags, facts and earlier steps when none are known: %s", (_, patch) => {
    const question = questionOf({ about: null, path: "notes.txt", hunks: hunksOf(patch), records: [], time: String });
    expect(question.split("\n").slice(-4)).toEqual(["File: notes.txt", "", "Hunk 1:", "+1\ta note"]);
  });
});
