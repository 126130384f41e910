import { describe, expect, it } from "vitest";

import { check, gate, intent, makeStatus, queued, review } from "./fixtures";
import {
  badgeOf,
  checkBadge,
  conflictsOf,
  headLine,
  landAloneAdvice,
  landIntentLine,
  ordinal,
  othersLine,
  pendingGates,
  pillsOf,
  runButton,
  targetName,
  type ReviewStatus,
} from "./status";

describe("badgeOf", () => {
  const cases: [string, Partial<ReviewStatus>, number, string | null, string?][] = [
    ["green at the front lands", { queue: queued("green") }, 0, "green · landing", "ok"],
    ["green out of the listing lands", { queue: queued("green") }, -1, "green · landing"],
    ["green behind one", { queue: queued("green") }, 1, "green · second in the queue"],
    ["waiting far back", { queue: queued("waiting") }, 6, "number 7 in the queue", "working"],
    ["queued but not listed", { queue: queued("building") }, -1, "in the queue"],
    ["stuck intent", { landIntent: intent({ state: "stuck" }) }, -1, "landing waits for you", "warn"],
    ["landing run needs the author", { landing: check({ state: "pending", needsAuthor: true }) }, -1, "landing waits for you"],
    ["landing run failed, the gates still passing", { ready: true, gates: [], landing: check({ state: "fail", summary: "The check did not report." }) }, -1, "could not land", "warn"],
    ["landing run failed with land when ready", { landIntent: intent(), landing: check({ state: "fail" }) }, -1, "could not land"],
    ["intent to queue", { landIntent: intent({ queue: true }) }, -1, "queues when ready"],
    ["intent to land", { landIntent: intent() }, -1, "lands when ready"],
    ["ready through the queue", { ready: true, usesQueue: true, gates: [] }, -1, "ready for the queue"],
    ["ready to land", { ready: true, gates: [] }, -1, "ready to land"],
    ["left the queue", { leftQueue: "It left the queue." }, -1, "left the queue", "warn"],
    ["a failing gate blocks", { gates: [gate("tests", "fail"), gate("approvals", "waiting")] }, -1, "blocked", "danger"],
    ["only waiting gates", {}, -1, null],
  ];
  it.each(cases)("%s", (_, fields, position, text, tone) => {
    const badge = badgeOf(makeStatus(fields), position);
    expect(badge?.text ?? null).toBe(text);
    if (tone) expect(badge?.tone).toBe(tone);
  });
});

describe("the summary's pills", () => {
  it("lists failing gates before waiting ones, each in the status's order, with the detail as title", () => {
    const gates = [gate("a", "waiting"), gate("b", "fail", "tests", "2 failed"), gate("c", "pass"), gate("d", "fail")];
    expect(pendingGates(gates).map((one) => one.id)).toEqual(["b", "d", "a"]);
    expect(pillsOf(makeStatus({ gates }), null)[0]).toEqual({ text: "✕ tests", title: "2 failed" });
  });

  it("says all gates pass only without a badge", () => {
    expect(pillsOf(makeStatus({ gates: [gate("a", "pass")] }), null)).toEqual([{ text: "all gates pass", title: null }]);
    expect(pillsOf(makeStatus({ gates: [] }), { tone: "ok", text: "ready to land" })).toEqual([]);
  });
});

describe("what a reviewer sees", () => {
  const viewer = { me: "bo", own: false, canReview: true };
  const cases: [string, Partial<ReviewStatus>, Partial<typeof viewer>, Partial<ReturnType<typeof othersLine>>][] = [
    ["no review yet", {}, {}, { verdictButtons: true, changedSince: false, approved: null }],
    ["approval on this head", { reviews: [review()] }, {}, { verdictButtons: false, approved: "you approved" }],
    ["approval not on the server yet", { reviews: [review({ onServer: false })] }, {}, { approved: "approved, syncing…" }],
    ["approval on an earlier head", { reviews: [review({ current: false })] }, {}, { verdictButtons: true, changedSince: true, approved: null }],
    ["changes requested", { reviews: [review({ verdict: "request_changes" })] }, {}, { verdictButtons: true, approved: null }],
    ["the author under another name", { author: "bo" }, {}, { verdictButtons: false }],
    ["a page that cannot record verdicts", {}, { canReview: false }, { verdictButtons: false }],
    ["no head", { head: null }, {}, { verdictButtons: false }],
    ["ready to land", { ready: true, gates: [] }, {}, { readyTag: "ready · ada lands it" }],
    ["ready for the queue", { ready: true, usesQueue: true, gates: [] }, {}, { readyTag: "ready · ada queues it" }],
    ["ready but queued", { ready: true, queue: queued("waiting") }, {}, { readyTag: null }],
  ];
  it.each(cases)("%s", (_, fields, who, expected) => {
    expect(othersLine(makeStatus(fields), { ...viewer, ...who })).toMatchObject(expected);
  });
});

describe("the checklist's texts", () => {
  it("names the target without its remote in the bar, in full on the head line", () => {
    const status = makeStatus({ head: { ...makeStatus().head!, target: "origin/release" } });
    expect(targetName(status.head)).toBe("release");
    expect(targetName(null)).toBe("main");
    expect(headLine(status.head!, true, "ada")).toBe("Reviewing fix-parser at c0ffee1234 → origin/release · policy from .quorvell/policy.toml on origin/release");
  });

  it.each([
    [{ personalPolicy: true }, true, "ada", " · your own policy"],
    [{ personalPolicy: true }, false, null, " · the author's own policy, not in the repository"],
    [{ personalPolicy: true }, false, "ada", " · ada's own policy, not in the repository"],
    [{ hasPolicy: false }, true, "ada", " · default policy: no .quorvell/policy.toml on origin/main"],
  ])("names where the policy comes from (%o, own %s)", (head, own, author, tail) => {
    expect(headLine({ ...makeStatus().head!, ...head }, own, author).endsWith(tail)).toBe(true);
  });

  // Who asks for the approvals, by which key, and how the author lands without a teammate.
  const defaultPolicy = "origin/main has no .quorvell/policy.toml, so the default policy asks for 1 approval (approvals under [review], 1 unless the file sets it).";
  const alone = " Your own approval does not count: ask a teammate to review it, or, to land alone, ";
  const withLand = "a [land] section naming the skill or instructions the stream's agent lands it by";
  const commitFile = "commit a .quorvell/policy.toml with approvals = 0 under [review] to origin/main";
  it.each<[string, Partial<ReviewStatus>, boolean | null, string | null]>([
    ["the default policy, on a remote target", { head: { ...makeStatus().head!, hasPolicy: false } }, false, `${defaultPolicy}${alone}${commitFile}, with ${withLand}: on a remote target nothing else says it may land.`],
    ["the default policy, on a local target", { head: { ...makeStatus().head!, hasPolicy: false } }, true, `${defaultPolicy}${alone}${commitFile}.`],
    ["the default policy, before the plan says where the target is", { head: { ...makeStatus().head!, hasPolicy: false } }, null, `${defaultPolicy}${alone}${commitFile}; on a target of a remote, also add ${withLand}.`],
    [
      "the target's file asking for two",
      { approvalsNeeded: 2, gates: [gate("approvals", "waiting", "2 approvals", "1 of 2: bo")] },
      true,
      `.quorvell/policy.toml on origin/main asks for 2 approvals (approvals under [review]).${alone}set approvals = 0 under [review] in .quorvell/policy.toml on origin/main.`,
    ],
    ["the author's own policy", { head: { ...makeStatus().head!, personalPolicy: true } }, true, `Your own policy.toml on this computer asks for 1 approval (approvals under [review]).${alone}set approvals = 0 under [review] in your own policy.toml.`],
    ["approvals that are there", { gates: [gate("approvals", "pass", "1 approval", "1 of 1: bo")] }, false, null],
    ["no approvals asked", { approvalsNeeded: 0, gates: [gate("approvals", "pass", "No approvals needed")] }, false, null],
    ["a stream its agent lands", { landsByAgent: true }, false, null],
    ["a stream the queue lands", { usesQueue: true }, false, null],
  ])("advises the author for %s", (_, fields, local, advice) => {
    expect(landAloneAdvice(makeStatus(fields), local)).toBe(advice);
  });

  it.each([
    ["stuck, own", intent({ state: "stuck", reason: "The target moved." }), true, "Waits for you: The target moved.", "warn"],
    ["stuck, someone else's", intent({ state: "stuck", reason: "No approval." }), false, "Waits for ada: No approval.", "warn"],
    ["own with a note", intent({ note: "Lands after the release." }), true, "Lands after the release.", ""],
    ["someone else's, to the queue", intent({ queue: true }), false, "ada's app queues it once ready.", ""],
  ])("the land-intent line: %s", (_, landIntent, own, text, tone) => {
    expect(landIntentLine(makeStatus({ landIntent }), own)).toEqual({ text, tone });
  });

  it("shows no land-intent line while queued or without a note of one's own", () => {
    expect(landIntentLine(makeStatus({ landIntent: intent(), queue: queued("waiting") }), true)).toBeNull();
    expect(landIntentLine(makeStatus({ landIntent: intent() }), true)).toBeNull();
  });

  it.each([
    ["waiting", { resolutionWaiting: "Its agent resolves the conflict when it is free." }, "Conflicts with main", "Its agent resolves the conflict when it is free."],
    ["running", { resolution: check({ name: "conflicts", state: "running" }) }, "Conflicts with main", "Its agent is rebasing the branch and resolving them."],
    ["failed", { resolution: check({ name: "conflicts", state: "fail", summary: "Two files." }) }, "Conflicts with main", "They need you: Two files."],
    [
      "passed, not ready",
      { resolution: check({ name: "conflicts", state: "pass", summary: "Rebased." }) },
      "Rebased onto main",
      "Its agent resolved the conflicts: Rebased. Approvals are asked for again, and a stream that left the queue goes back in.",
    ],
  ])("conflicts: %s", (_, fields, heading, text) => {
    expect(conflictsOf(makeStatus(fields), "main")).toMatchObject({ heading, text });
  });

  it("hides conflicts after a passed run on a ready stream", () => {
    expect(conflictsOf(makeStatus({ ready: true, resolution: check({ state: "pass" }) }), "main")).toBeNull();
    expect(conflictsOf(makeStatus(), "main")).toBeNull();
  });

  it("counts ordinals in words up to the fifth", () => {
    expect([0, 1, 2, 3, 4, 5].map(ordinal)).toEqual(["first", "second", "third", "fourth", "fifth", "number 6"]);
  });
});

describe("checks", () => {
  it.each([
    [{ state: "pass" }, "passed", "ok"],
    [{ state: "fail" }, "failed", "danger"],
    [{ state: "pending" }, "build running", "warn"],
    [{ state: "running" }, "agent on it", "working"],
    [{ state: "waiting", run: "approved" }, "after approval", ""],
    [{ state: "waiting", run: "queue" }, "once queued", ""],
    [{ state: "not_run" }, "not run", ""],
  ])("%o shows %s", (fields, text, tone) => {
    expect(checkBadge(check(fields))).toEqual({ text, tone });
  });

  it.each([
    ["not run, own", { state: "not_run" }, true, false, "Run now"],
    ["waiting, own", { state: "waiting" }, true, false, "Run now"],
    ["failed, own", { state: "fail" }, true, false, "Run again"],
    ["someone else's stream", { state: "fail" }, false, false, null],
    ["while running", { state: "running" }, true, false, null],
    ["a queue check without a candidate", { state: "waiting", run: "queue" }, true, false, null],
    ["a queue check with a candidate", { state: "waiting", run: "queue" }, true, true, "Run now"],
  ])("run button: %s", (_, fields, own, candidate, label) => {
    expect(runButton(check(fields), own, candidate)).toBe(label);
  });
});
