import { describe, expect, it } from "vitest";

import { diffView, fileDiff } from "../diff/fixtures";
import { branchContext, cacheKey, ContentCache, sameContent, scopesOf, shortTime, type ScopeFacts } from "./changes";

const head = { head: "h2", base: "b1", branch: "feature", target: "origin/main" };

describe("the scopes a stream offers", () => {
  const base: ScopeFacts = { review: null, own: true, me: "ana", checkedOut: false, changedFiles: 0, finishedTurn: false, hasSteps: true, hasCommits: true };
  it.each<{ name: string; facts: Partial<ScopeFacts>; scopes: string[] }>([
    { name: "no head, no work", facts: {}, scopes: ["stream"] },
    { name: "no head, finished turns", facts: { finishedTurn: true }, scopes: ["stream", "turns"] },
    { name: "no head, work in the checkout", facts: { checkedOut: true, changedFiles: 2, finishedTurn: true }, scopes: ["stream", "turns", "open"] },
    { name: "no head, work in the checkout, no turn yet", facts: { checkedOut: true, changedFiles: 1 }, scopes: ["stream", "open"] },
    { name: "a head and work in the checkout", facts: { review: { head }, checkedOut: true, changedFiles: 1, finishedTurn: true }, scopes: ["branch", "turns", "commits", "open"] },
    { name: "another's stream checked out with work", facts: { own: false, checkedOut: true, changedFiles: 1 }, scopes: ["stream"] },
    { name: "checked out but clean", facts: { checkedOut: true, changedFiles: 0 }, scopes: ["stream"] },
    { name: "a head", facts: { review: { head } }, scopes: ["branch", "commits"] },
    { name: "a head and turns", facts: { review: { head }, finishedTurn: true }, scopes: ["branch", "turns", "commits"] },
    { name: "a head without the step commands", facts: { review: { head }, finishedTurn: true, hasSteps: false, hasCommits: false }, scopes: ["branch"] },
    {
      name: "a teammate's stream reviewed before its head moved",
      facts: { own: false, review: { head, author: "bo", reviews: [{ by: "ana", current: false }] } },
      scopes: ["branch", "commits", "since-review"],
    },
    {
      name: "a teammate's stream whose review is current",
      facts: { own: false, review: { head, author: "bo", reviews: [{ by: "ana", current: true }] } },
      scopes: ["branch", "commits"],
    },
    {
      name: "a stream by the local user on another computer",
      facts: { own: false, review: { head, author: "ana", reviews: [{ by: "ana", current: false }] } },
      scopes: ["branch", "commits"],
    },
  ])("$name: $scopes", ({ facts, scopes }) => {
    expect(scopesOf({ ...base, ...facts })).toEqual(scopes);
  });
});

describe("titles and keys", () => {
  it.each([
    [head, "feature → main"],
    [{ branch: "feature", target: "main" }, "feature → main"],
    [{ branch: "feature", target: null }, "feature"],
    [null, null],
  ])("the branch's context of %o is %s", (given, context) => {
    expect(branchContext(given)).toBe(context);
  });

  it.each([
    [{ stream: "s1", scope: "branch" as const, turn: null }, "s1:branch"],
    [{ stream: "s1", scope: null, turn: "t3" }, "s1:turn:t3"],
    [{ stream: "s1", scope: "open" as const, turn: null }, "open:/w"],
    [{ stream: null, scope: null, turn: null }, "open:/w"],
  ])("%o is cached as %s", (target, key) => {
    expect(cacheKey(target, "/w")).toBe(key);
  });

  it.each([
    [new Date(2026, 5, 3, 9, 5).getTime(), "09:05"],
    [new Date(2026, 0, 14, 18, 30).getTime(), "14 Jan, 18:30"],
    [new Date(2025, 11, 31, 23, 59).getTime(), "31 Dec 2025, 23:59"],
  ])("a time %i reads %s", (ms, text) => {
    expect(shortTime(ms, new Date(2026, 5, 3, 20, 0).getTime())).toBe(text);
  });
});

describe("the content cache", () => {
  it("keeps the four stored last, storing again counting as newest", () => {
    const cache = new ContentCache();
    for (const key of ["a", "b", "c", "d"]) cache.put(key, []);
    cache.put("a", []);
    cache.put("e", []);
    expect(cache.keys()).toEqual(["c", "d", "a", "e"]);
    cache.forget((key) => key < "d");
    expect(cache.keys()).toEqual(["d", "e"]);
  });

  it("takes an uncommitted diff with only a new end as the same", () => {
    const work = diffView([fileDiff("a.txt", { uncommitted: true })]);
    expect(sameContent(work, { ...work, to: "1".repeat(40) })).toBe(true);
    const committed = diffView([fileDiff("a.txt")]);
    expect(sameContent(committed, { ...committed, to: "1".repeat(40) })).toBe(false);
    expect(sameContent(work, { ...work, files: [fileDiff("a.txt", { uncommitted: true, additions: 2 })] })).toBe(false);
  });
});
