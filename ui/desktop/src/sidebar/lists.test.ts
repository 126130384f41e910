import { makeActivity } from "../testing/records";
import { beforeEach, describe, expect, it } from "vitest";

import type { PermissionRequest, ProjectView, RemoteStream, StreamSummary } from "../model/types";
import { makeStream } from "../stream/page/testModel";
import {
  carriesOnText,
  countOf,
  cutDetail,
  groupByProject,
  groupWaitLines,
  lampOf,
  ownTags,
  placeOf,
  projectTagsShown,
  readFoldedGroups,
  readFoldedSections,
  shortPath,
  sidebarLists,
  statusText,
  statusTitle,
  waitLine,
  waitLines,
} from "./lists";

const project = (id: string, name: string): ProjectView => ({ id, name, remote: null, streams: 0, workspaces: [] });

const remote = (fields: Partial<RemoteStream>): RemoteStream => ({
  id: "r1",
  owner: "bob",
  ownerHandle: "bob",
  project: "p1",
  title: "Remote",
  review: null,
  landed: false,
  hidden: false,
  visibility: null,
  members: [],
  updatedMs: 0,
  ...fields,
});

const request = (fields: Partial<PermissionRequest>): PermissionRequest => ({
  id: "q1",
  stream: "s1",
  turn: "t1",
  callId: "c1",
  title: "Run the tests",
  toolKind: null,
  options: [],
  plan: null,
  ...fields,
});

const activity = makeActivity;

const ids = (list: readonly { id: string }[]) => list.map((s) => s.id);

describe("sidebarLists", () => {
  const projects = [project("p1", "App")];
  const streams: StreamSummary[] = [
    makeStream({ id: "own-old", createdMs: 1 }),
    makeStream({ id: "own-new", createdMs: 5 }),
    makeStream({ id: "own-earlier", earlier: true }),
    makeStream({ id: "own-hidden", hidden: true }),
    makeStream({ id: "own-landed", landed: true }),
    makeStream({ id: "claimed", own: false }),
    makeStream({ id: "review-hidden", own: false, hidden: true, review: "needs_you" }),
    makeStream({ id: "asked", own: false, review: "changes_requested" }),
    makeStream({ id: "follow", own: false }),
    makeStream({ id: "follow-hidden", own: false, hidden: true }),
    makeStream({ id: "their-landed", own: false, landed: true }),
  ];
  const server = [
    remote({ id: "claimed", owner: "me" }),
    remote({ id: "invite", review: "needs_you" }),
    remote({ id: "invite-hidden", review: "needs_you", hidden: true }),
    remote({ id: "share" }),
    remote({ id: "share-hidden", hidden: true }),
    remote({ id: "there-landed", landed: true }),
    remote({ id: "mine-there", owner: "me" }),
    remote({ id: "follow" }),
  ];
  const lists = sidebarLists(streams, server, projects, "me");

  it.each([
    ["yours", ["own-new", "own-old", "claimed"]],
    ["toReview", ["asked", "review-hidden"]],
    ["invites", ["invite", "invite-hidden"]],
    ["following", ["follow"]],
    ["shared", ["share"]],
    ["landed", ["own-landed", "their-landed"]],
    ["landedThere", ["there-landed"]],
  ] as const)("%s holds %j", (list, expected) => {
    // Equal creation times fall back to the id, so the order is fixed.
    expect(ids(lists[list])).toEqual(expected);
  });

  it("groups the user's streams by project", () => {
    expect(lists.groups.map((g) => [g.key, ids(g.streams)])).toEqual([["p1", ["own-new", "own-old", "claimed"]]]);
  });

  it.each([
    ["a section of its own", "share", { section: "shared", group: null }],
    ["a group of the own streams", "own-old", { section: "streams", group: "p1" }],
    ["the landed section", "there-landed", { section: "landed", group: null }],
    ["no list", "own-hidden", null],
  ])("places a stream in %s", (_, id, place) => expect(placeOf(id, lists, projects)).toEqual(place));
});

describe("groupByProject", () => {
  it("sorts projects by name without regard to case or accents, then puts the unknown and the projectless", () => {
    const projects = [project("b", "zeta"), project("a", "Émile"), project("c", "alpha"), project("d", "empty")];
    const streams = [
      makeStream({ id: "1", project: "b" }),
      makeStream({ id: "2", project: "a" }),
      makeStream({ id: "3", project: "elsewhere" }),
      makeStream({ id: "4", project: null }),
      makeStream({ id: "5", project: "c" }),
    ];
    expect(groupByProject(streams, projects).map((g) => [g.key, g.name, ids(g.streams)])).toEqual([
      ["c", "alpha", ["5"]],
      ["a", "Émile", ["2"]],
      ["b", "zeta", ["1"]],
      ["", "Not opened here", ["3"]],
      ["none", "No project yet", ["4"]],
    ]);
  });
});

describe("wait lines", () => {
  const long = "x".repeat(70) + "     " + "y".repeat(25);
  it.each([
    [{ kind: "permission", count: 1, detail: "Edit main.rs" }, "Waits for your permission: Edit main.rs"],
    [{ kind: "permission", count: 1, detail: null }, "Waits for your permission"],
    [{ kind: "plan", count: 1, detail: null }, "Waits for your choice on the plan"],
    [{ kind: "landing", count: 1, detail: "checks failed" }, "Waits for you: landing — checks failed"],
    [{ kind: "landing", count: 1, detail: null }, "Waits for you: landing"],
    [{ kind: "questions", count: 1, detail: null }, "Waits for your answers: 1 question"],
    [{ kind: "reply", count: 3, detail: null }, "Waits for your reply: 3 questions in the agent's final answer"],
    [{ kind: "feedback", count: 1, detail: null }, "Waits for you: 1 teammate's feedback to send on or decline"],
    [{ kind: "feedback", count: 2, detail: null }, "Waits for you: 2 teammates' feedback to send on or decline"],
    [{ kind: "review", count: 1, detail: null }, "Waits for your review"],
    [{ kind: "weather", count: 1, detail: null }, "Waits for you"],
  ])("%j reads %j", (wait, line) => expect(waitLine(wait)).toBe(line));

  it("cuts a long detail to 80 characters without trailing spaces", () => {
    const detail = "a".repeat(78) + "  " + "b".repeat(20);
    expect(cutDetail(detail)).toBe("a".repeat(78) + "…");
    expect(cutDetail("a".repeat(80))).toBe("a".repeat(80));
    expect(cutDetail(long)).toBe("x".repeat(70) + "     " + "y".repeat(5) + "…");
  });

  it("puts the stream's requests before its waits", () => {
    const stream = makeStream({ waits: [{ kind: "review", count: 1, detail: null }] });
    const requests = [request({ plan: "the plan" }), request({ id: "q2" }), request({ id: "q3", stream: "other" })];
    expect(waitLines(stream, requests)).toEqual(["Waits for your choice on the plan", "Waits for your permission: Run the tests", "Waits for your review"]);
  });

  it.each([
    ["no waiting stream", [makeStream({})], []],
    ["one", [makeStream({ title: "", waits: [{ kind: "review", count: 1, detail: null }] })], ["A stream here waits for you", "Untitled stream: Waits for your review"]],
    [
      "two",
      [
        makeStream({ id: "a", title: "A", waits: [{ kind: "review", count: 1, detail: null }, { kind: "plan", count: 1, detail: null }] }),
        makeStream({ id: "b", title: "B" }),
        makeStream({ id: "c", title: "C", waits: [{ kind: "questions", count: 2, detail: null }] }),
      ],
      ["2 streams here wait for you", "A: Waits for your review; Waits for your choice on the plan", "C: Waits for your answers: 2 questions"],
    ],
  ])("a folded group's mark with %s", (_, streams, lines) => expect(groupWaitLines(streams, [])).toEqual(lines));
});

describe("activity lamp", () => {
  const wake = new Date(2025, 2, 3, 14, 5).getTime();
  const facts = (fields: Partial<Parameters<typeof lampOf>[1]> = {}) => ({ activity: {}, busy: {}, seen: {}, seenSince: 100, selected: null, ...fields });
  const stream = makeStream({ lastPeerMs: null, lastResultMs: null });

  it.each([
    ["a tool", { activity: { s1: activity({ state: "tool", detail: "cargo test" }) } }, {}, ["spinner dot-spin", "The agent is running cargo test"]],
    ["a tool without detail", { activity: { s1: activity({ state: "tool" }) } }, {}, ["spinner dot-spin", "The agent is running a tool"]],
    ["a busy mark", { busy: { s1: true } }, {}, ["dot working", "The agent is working"]],
    ["background", { activity: { s1: activity({ state: "background", detail: "npm run dev" }) } }, {}, ["dot armed", "Carries on by itself when npm run dev finishes."]],
    ["armed", { activity: { s1: activity({ state: "armed", wakeMs: wake, detail: "Looks again. " }) } }, {}, ["dot armed", "Carries on by itself at 14:05. Looks again."]],
    ["a peer's news", {}, { lastPeerMs: 200, lastResultMs: 300 }, ["dot peer", "New from the team since you last looked"]],
    ["a fresh result", {}, { lastResultMs: 300 }, ["dot fresh", "Finished; the result is new since you last looked"]],
    ["a result seen since", { seen: { s1: 400 } }, { lastResultMs: 300 }, null],
    ["the selected stream's result", { selected: "s1" }, { lastResultMs: 300 }, null],
    ["nothing", {}, {}, null],
  ])("shows %s", (_, given, fields, expected) => {
    const lamp = lampOf({ ...stream, ...fields }, facts(given));
    expect(lamp && [lamp.className, lamp.label]).toEqual(expected);
  });

  it.each([
    [activity({ state: "background", detail: "2 agents", agents: [{ state: "running" }] }), "Works on in the background: 2 agents."],
    [activity({ state: "background" }), "Carries on by itself when a command finishes."],
    [activity({ state: "armed" }), "Carries on by itself."],
  ])("words %j as %j", (view, text) => expect(carriesOnText(view)).toBe(text));
});

describe("tags and short texts", () => {
  it("tags own streams", () => {
    const step1 = makeStream({ id: "a", title: "Plan" });
    const stream = makeStream({ id: "b", branchGone: true, landWhenReady: true, steps: ["a", "b", "gone"] });
    const remoteById = new Map([["b", remote({ id: "b", members: ["x", "y"] })]]);
    expect(ownTags(stream, { checkedOut: "b", remoteById, streams: [step1, stream] })).toEqual([
      { text: "checked out" },
      { text: "2 reviewers" },
      { text: "branch deleted" },
      { text: "3 steps", title: "Steps of this branch: Plan › Fix the parser › Untitled" },
      { text: "lands when ready", title: "It lands by itself once nothing is missing" },
    ]);
    expect(ownTags(makeStream({ landWhenReady: true, landed: true }), { checkedOut: null, remoteById: new Map(), streams: [] })).toEqual([]);
  });

  it.each([
    ["/home/ada/work/app", "…/work/app"],
    ["C:\\Users\\ada\\app", "…/ada/app"],
    ["/work/app", "/work/app"],
    ["/a/b/c/", "…/b/c"],
  ])("shortens %s to %s", (path, short) => expect(shortPath(path)).toBe(short));

  it.each([
    [1, "1 stream"],
    [0, "0 streams"],
    [2, "2 streams"],
  ])("counts %i as %s", (n, text) => expect(countOf(n, "stream", "streams")).toBe(text));

  it.each([
    ["one project", [{ project: "p1" }, { project: "p1" }], [], false],
    ["a project and none", [{ project: "p1" }, { project: null }], [], true],
    ["two with the server's", [{ project: "p1" }], [{ project: "p2" }], true],
  ])("project tags with %s: %s", (_, local, there, shown) => expect(projectTagsShown(local, there)).toBe(shown));

  it.each([
    [null, { state: "local" }, "Sign in to the team", "Nothing leaves this machine (backend: desktop). Click to connect a team server."],
    ["ada", { state: "online", server: "https://t.example", streams: 4 }, "ada · online", "Syncing 4 streams with https://t.example"],
    ["ada", { state: "signedOut", server: "https://t.example", error: "token expired" }, "ada · sign in again", "https://t.example signed this computer out (token expired); click to sign in again"],
    ["ada", { state: "offline", server: "https://t.example", error: "timed out" }, "ada · offline", "Cannot reach https://t.example: timed out"],
  ])("status of %s in %j", (handle, sync, text, title) => {
    expect([statusText(handle, sync), statusTitle(sync, "desktop")]).toEqual([text, title]);
  });
});

describe("stored folds", () => {
  beforeEach(() => localStorage.clear());

  it.each([
    ["absent", null, ["landed"]],
    ["unreadable", "{nope", ["landed"]],
    ["a list", JSON.stringify(["review", "bogus", "streams"]), ["streams", "review"]],
    ["empty", "[]", []],
  ])("sections when %s", (_, stored, folded) => {
    if (stored !== null) localStorage.setItem("sidebar-folded", stored);
    expect([...readFoldedSections()]).toEqual(folded);
  });

  it("keeps only text keys of folded groups", () => {
    localStorage.setItem("sidebar-folded-projects", JSON.stringify(["p1", 3, "", null]));
    expect([...readFoldedGroups()]).toEqual(["p1", ""]);
  });
});
