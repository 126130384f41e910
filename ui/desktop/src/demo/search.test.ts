import { describe, expect, it } from "vitest";

import { browse, historyPage, queryWords, type HistoryAsk, type SampleCommit, type SearchableStream } from "./search";

const commit = (n: number, subject: string, author: string, streams: string[] = []): SampleCommit => ({
  sha: String(n).repeat(40).slice(0, 40),
  short: String(n).repeat(7).slice(0, 7),
  subject,
  author,
  timeMs: 1000 * (10 - n),
  committedMs: 1000 * (10 - n),
  streams: streams.map((id) => ({ id, title: id })),
});
const COMMITS = [
  commit(1, "Warn when a gauge goes silent", "Rowan Hale", ["s1"]),
  commit(2, "Levels in millimetres", "Ellis Marsh"),
  commit(3, "Retry a gauge once", "Rowan Hale", ["s2"]),
  commit(4, "Start the service", "Marlow Quay"),
];
const stream = (id: string, title: string, text: string, landed = false, review: string | null = null): SearchableStream => ({
  id,
  title,
  owner: id === "s1" ? "rowan" : "ellis",
  landed,
  review,
  text,
  kind: "agent_message",
  atMs: 5,
  row: { id },
});
const STREAMS = [stream("s1", "Silent gauges", "three missed readings are 15 minutes", true), stream("s2", "Retries", "one retry per round", false, "needs_you"), stream("s3", "Map colours", "blue for low water")];

describe("the history search", () => {
  it.each<[string, HistoryAsk, string[], number | null, number, string[]]>([
    ["every commit", {}, ["1", "2", "3", "4"], null, 4, []],
    ["words of the subject, any case", { text: "GAUGE" }, ["1", "3"], null, 4, ["s1"]],
    ["words of the hash and author", { text: "2222 ellis" }, ["2"], null, 4, []],
    ["a stream's text", { text: "15 minutes" }, ["1"], null, 4, ["s1"]],
    ["an author", { author: "rowan" }, ["1", "3"], null, 4, []],
    ["before a time", { beforeMs: 8000 }, ["3", "4"], null, 4, []],
    ["only stream commits", { onlyStreams: true }, ["1", "3"], null, 4, []],
    ["a page", { limit: 2 }, ["1", "2"], 2, 2, []],
    ["the next page", { cursor: 2, limit: 1, text: "retry" }, ["3"], 3, 1, []],
  ])("finds %s", (_name, ask, shas, next, read, streams) => {
    const page = historyPage(COMMITS, STREAMS, ask);
    expect(page.commits.map((one) => one.sha[0])).toEqual(shas);
    expect(page.next).toBe(next);
    expect(page.read).toBe(read);
    expect(page.streams.map((one) => one.id)).toEqual(streams);
    expect(page.offline).toBe(false);
  });

  it("splits words at anything but letters and digits", () => {
    expect(queryWords("Why 15-minutes, Ellis?")).toEqual(["why", "15", "minutes", "ellis"]);
  });
});

describe("the team streams browser", () => {
  it.each<[string, string, string[], string[]]>([
    ["", "landed", ["s1"], []],
    ["", "review", ["s2"], []],
    ["", "shared", ["s3"], []],
    ["ELLIS", "review", ["s2"], []],
    ["water", "shared", ["s3"], ["s3"]],
    ["silent 15", "landed", [], []],
    ["missed readings", "landed", ["s1"], ["s1"]],
  ])("%j in %s", (query, section, listed, found) => {
    const page = browse(STREAMS, query, section);
    expect(page.streams).toEqual(listed.map((id) => ({ id })));
    expect(page.found.map((one) => one.stream)).toEqual(found);
    expect(page.total).toBe(listed.length);
  });
});
