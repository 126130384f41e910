import { describe, expect, it } from "vitest";

import { commit, mayMs as may } from "./fixtures";
import { appendCommits, beforeMsOf, commitDate, historyRows, matchLine, queryOf, FIRST_FILTERS, type CommitView, type StreamMatch } from "./historyRows";

const stream = (id: string) => ({ id, title: "Stream " + id });
const april = (day: number) => new Date(2026, 3, day, 12).getTime();

describe("the history query", () => {
  it("takes in the whole of the chosen month and none of the next", () => {
    const before = beforeMsOf("2026-05")!;
    expect(new Date(2026, 4, 31, 23, 59).getTime()).toBeLessThan(before);
    expect(new Date(2026, 5, 1, 0, 0).getTime()).toBe(before);
    expect(beforeMsOf("")).toBeNull();
  });

  it("sends the search fields trimmed", () => {
    expect(queryOf({ ...FIRST_FILTERS, text: "  parser ", author: " ada", path: "src/ " })).toMatchObject({ text: "parser", author: "ada", path: "src/" });
  });
});

describe("the history rows", () => {
  const cases: { name: string; commits: CommitView[]; grouped: boolean; rows: string[] }[] = [
    {
      name: "a run of one stream's commits folds into a group",
      commits: [commit("a", { streams: [stream("s")] }), commit("b", { streams: [stream("s")] }), commit("c")],
      grouped: true,
      rows: ["month May 2026", "group s a,b", "commit c"],
    },
    {
      name: "every commit is its own row when not grouped",
      commits: [commit("a", { streams: [stream("s")] }), commit("b", { streams: [stream("s")] })],
      grouped: false,
      rows: ["month May 2026", "commit a", "commit b"],
    },
    {
      name: "a commit of two streams breaks a run",
      commits: [commit("a", { streams: [stream("s")] }), commit("b", { streams: [stream("s"), stream("t")] }), commit("c", { streams: [stream("s")] })],
      grouped: true,
      rows: ["month May 2026", "commit a", "commit b", "commit c"],
    },
    {
      name: "a lone commit of a stream stays a commit row",
      commits: [commit("a", { streams: [stream("s")] }), commit("b", { streams: [stream("t")] })],
      grouped: true,
      rows: ["month May 2026", "commit a", "commit b"],
    },
    {
      name: "a month heading comes before the first row of each month, by the commit time",
      commits: [commit("a", { committedMs: may(2), timeMs: april(28) }), commit("b", { committedMs: april(30), timeMs: april(30) }), commit("c", { committedMs: 0, timeMs: april(1) })],
      grouped: true,
      rows: ["month May 2026", "commit a", "month April 2026", "commit b", "commit c"],
    },
  ];
  it.each(cases)("$name", ({ commits, grouped, rows }) => {
    const drawn = historyRows(commits, grouped).map((row) =>
      row.kind === "month" ? "month " + row.label : row.kind === "commit" ? "commit " + row.commit.sha : "group " + row.stream.id + " " + row.commits.map((c) => c.sha).join(","),
    );
    expect(drawn).toEqual(rows);
  });

  it("lists a commit that a later page repeats once", () => {
    const merged = appendCommits([commit("a"), commit("b")], [commit("b"), commit("c"), commit("c")]);
    expect(merged.map((c) => c.sha)).toEqual(["a", "b", "c"]);
  });

  it("titles a commit made more than a day after it was written", () => {
    expect(commitDate(commit("a", { timeMs: april(1), committedMs: april(1) + 3600_000 })).title).toBeUndefined();
    expect(commitDate(commit("a", { timeMs: april(1), committedMs: april(3) })).title).toMatch(/^Written .*, committed here later$/);
  });
});

describe("a matching stream's line", () => {
  const match = (fields: Partial<StreamMatch>): StreamMatch => ({ id: "s", title: "T", owner: null, landed: false, here: true, kind: "prompt", snippet: "", atMs: may(20), ...fields });
  const date = new Date(may(20)).toLocaleDateString(undefined, { dateStyle: "medium" });
  const cases: { fields: Partial<StreamMatch>; line: string }[] = [
    { fields: {}, line: "not landed · in a prompt, " + date },
    { fields: { owner: "ada", landed: true, kind: "agent_message" }, line: "by ada · landed · in the agent's answer, " + date },
    { fields: { kind: "chat", here: false }, line: "not landed · in a note, " + date + " · on the team server" },
    { fields: { kind: "gate_result" }, line: "not landed · in the stream, " + date },
  ];
  it.each(cases)("$line", ({ fields, line }) => expect(matchLine(match(fields))).toBe(line));
});
