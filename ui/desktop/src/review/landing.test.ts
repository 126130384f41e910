import { describe, expect, it } from "vitest";

import { check, intent, makePlan, makeStatus } from "./fixtures";
import { landingPhrase, landingRunText, startLandingLabel, statusSignature, stillWaiting, viewOf, waitingOf } from "./landing";

const sub = (state: string, path = "vendor/lib") => ({ path, commit: "abc", target: "main", state, commits: 2, pushed: false });
const outcome = { landed: "9f8e7d6", target: "main", switched: false };

describe("the landing dialog's view", () => {
  it.each([
    ["an outcome over everything", { outcome, landed: true, intent: true, plan: makePlan() }, "landed"],
    ["a stream the list marks landed", { landed: true, intent: true }, "landed-before"],
    ["a land intent", { intent: true, plan: makePlan({ ready: false }) }, "waiting"],
    ["a hand-over the status does not show yet", { asked: true }, "waiting"],
    ["nothing known yet", {}, null],
    ["a plan that waits", { plan: makePlan({ ready: false, blockers: ["1 approval"] }) }, "not-ready"],
    ["a project that lands by its agent", { plan: makePlan({ byAgent: true, behind: 3 }) }, "agent"],
    ["a target that moved on", { plan: makePlan({ behind: 1 }) }, "rebase"],
    ["a submodule whose target moved on", { plan: makePlan({ submodules: [sub("fast_forward", "a"), sub("rebase")] }) }, "rebase"],
    ["a plain fast-forward", { plan: makePlan({ submodules: [sub("fast_forward"), sub("landed", "b")] }) }, "fast-forward"],
  ])("%s", (_, input, view) => {
    expect(viewOf({ outcome: null, landed: false, intent: false, asked: false, plan: null, ...input })).toBe(view);
  });
});

describe("how a plan lands, in words", () => {
  it.each([
    [{ byAgent: true, skill: "land-mr" }, "the stream's agent lands it through the land-mr skill"],
    [{ byAgent: true }, "the stream's agent lands it by the landing instructions of the policy"],
    [{ commits: 1 }, "its commit goes onto your local main as a fast-forward"],
    [{ local: false, target: "origin/main" }, "its 2 commits go onto main as a fast-forward"],
    [{ local: false, behind: 1 }, "it is rebased onto main first, then its 2 commits go onto main"],
    [{ submodules: [sub("rebase")] }, "it is rebased onto main first, then its 2 commits go onto your local main"],
  ])("%j", (fields, phrase) => {
    expect(landingPhrase(makePlan(fields))).toBe(phrase);
  });
});

describe("the agent's landing run", () => {
  const at = new Date(2026, 0, 1, 14, 5).getTime();
  it.each([
    [null, null, "Start landing"],
    [check({ state: "running" }), { text: "Its agent is on it.", warn: false, waits: false }, "Landing…"],
    [
      check({ state: "pending", needsAuthor: true, summary: "The merge request needs an approval.", recheckMs: at }),
      { text: "The merge request needs an approval. It looks again as soon as you act, or at 14:05.", warn: true, waits: true },
      "Under way…",
    ],
    [
      check({ state: "pending", summary: "The pipeline runs.", recheckMs: at }),
      { text: "Under way: The pipeline runs. It looks again at 14:05.", warn: false, waits: false },
      "Under way…",
    ],
    [check({ state: "pending", summary: "The pipeline runs." }), { text: "Under way: The pipeline runs.", warn: false, waits: false }, "Under way…"],
    [check({ state: "fail", summary: "Merging was refused." }), { text: "It could not land: Merging was refused.", warn: true, waits: false }, "Try again"],
    [check({ state: "pass" }), { text: "It reported landed; the stream shows it once main has its commits.", warn: false, waits: false }, "Start landing"],
  ])("%j", (run, text, label) => {
    expect(landingRunText(run, "main")).toEqual(text);
    expect(startLandingLabel(run)).toBe(label);
  });
});

describe("the waiting view", () => {
  it.each([
    ["the intent's target without its remote", intent(), makePlan(), false, { target: "main", queue: false }],
    ["the plan's target without an intent", null, makePlan({ target: "upstream/release/2" }), false, { target: "release/2", queue: false }],
    ["no target known", null, null, true, { target: "the target", queue: true }],
    ["the intent says it queues", intent({ queue: true }), null, false, { target: "main", queue: true }],
  ])("%s", (_, wish, plan, usesQueue, shown) => {
    expect(waitingOf(wish, plan, makeStatus({ usesQueue }))).toEqual(shown);
  });

  it("leaves out the blockers that the stuck reason already says", () => {
    const plan = makePlan({ blockers: ["1 approval", "tests pass: 2 failed"] });
    expect(stillWaiting(plan, "Waits for tests pass: 2 failed.")).toEqual(["1 approval"]);
    expect(stillWaiting(plan, null)).toEqual(plan.blockers);
    expect(stillWaiting(null, null)).toEqual([]);
  });

  it("reads the plan again only for what the status shows of landing", () => {
    const base = makeStatus();
    const same = statusSignature(base);
    expect(statusSignature(makeStatus({ reviews: [], unresolvedComments: 3 }))).toBe(same);
    expect(statusSignature(makeStatus({ ready: true }))).not.toBe(same);
    expect(statusSignature(makeStatus({ landIntent: intent({ state: "stuck", reason: "Not ready." }) }))).not.toBe(same);
  });
});
