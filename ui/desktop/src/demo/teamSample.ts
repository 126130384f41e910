// Team mode's sample day: rowan's streams, ellis's stream under review, the
// workbench checkout, its history and the people of the team.

import type { CommitView } from "../history/historyRows";
import type { EventView } from "../model/types";
import type { StatusFileView } from "../git/types";
import type { DiffView, FileDiffView, StepView } from "../diff/types";
import { demoEvent, demoSummary, type DemoStream } from "./memory";
import { statusFile } from "./sample";

export const ME = "rowan";
export const TEAMMATE = "ellis";
export const THIRD = "tamsin";

export const OWN = "team-own";
export const STUCK = "team-stuck";
export const REVIEW = "team-review";
export const LANDED = "team-landed";
export const SKETCH = "team-sketch";
export const BIG = "team-big";

export const WORKBENCH = "/home/rowan/work/workbench";
export const WORKBENCH_REVIEW = "/home/rowan/work/workbench-review";
export const WORKBENCH_USB = "/media/rowan/usb-disk/workbench";
export const SANDBOX = "/home/rowan/sandbox";
export const WORKBENCH_PROJECT = "remote:workbench";
export const SANDBOX_PROJECT = "path:" + SANDBOX;
export const SERVER = "https://team.workbench.example";

const HOUR = 3_600_000;
const DAY = 24 * HOUR;

export const sha = (n: number) => (n * 2654435761).toString(16).padStart(8, "0").repeat(5).slice(0, 40);

// Events written as a stream records them, one after another, a few seconds apart.
class Writer {
  readonly events: EventView[] = [];
  constructor(
    private at: number,
    private author: string,
  ) {}
  add(kind: string, fields: Partial<EventView> = {}, gapMs = 4000): EventView {
    this.at += gapMs;
    const event = demoEvent(this.author, this.events.length + 1, { kind, device: "laptop", wallMs: this.at, ...fields });
    this.events.push(event);
    return event;
  }
  get now() {
    return this.at;
  }
  skip(ms: number) {
    this.at += ms;
  }
  call(turn: string, callId: string, title: string, kind: string, toolName: string, input: Record<string, unknown>, status: string, output: string, extra: Record<string, unknown> = {}) {
    this.add("tool_call", { text: title, detail: kind, turn, data: { callId, title, kind, toolName, input, ...extra } });
    this.add("tool_result", { text: status, turn, data: { callId, status, output, toolName, ...extra } }, 6000);
  }
  // The agent's edit of one file, and the change it made.
  edit(turn: string, path: string, op = "M") {
    this.call(turn, turn + "-" + path, "Edit " + path, "edit", "Edit", { file_path: path }, "completed", "ok");
    this.add("file_change", { text: op + " " + path, turn, detail: "agent" });
  }
  turn(turn: string, prompt: string, answer: string, body?: () => void, data: Record<string, unknown> | null = null) {
    this.add("turn_start", { text: "claude", turn });
    this.add("prompt", { text: prompt, turn, data });
    body?.();
    this.add("agent_message", { text: answer, turn, block: 0 });
    this.add("turn_end", { text: "end_turn", turn, data: { stopReason: "end_turn", error: null, skipped: [] } });
  }
}

const summaryFor = (id: string, title: string, events: EventView[], more: Partial<DemoStream["summary"]>): DemoStream["summary"] =>
  demoSummary({
    id,
    title,
    project: WORKBENCH_PROJECT,
    repo: WORKBENCH,
    eventCount: events.length,
    updatedMs: events.at(-1)?.wallMs ?? 0,
    target: "origin/main",
    checkout: WORKBENCH,
    lastResultMs: [...events].reverse().find((event) => event.kind === "turn_end")?.wallMs ?? null,
    createdMs: events[0]?.wallMs ?? 0,
    ...more,
  });

function ownStream(now: number): DemoStream {
  const w = new Writer(now - 5 * HOUR, ME);
  w.add("stream_meta", { text: "Map the workbench's submodules" });
  w.turn("own-t1", "Find every submodule of the checkout and tell me which ones are behind their remote.", "Four submodules: `engine/physics` is two commits behind, `engine/render` is on a branch of its own, `third_party/fmt` has local changes and `tools/assets` is not checked out.", () => {
    w.add("thought", { text: "I should list the submodules first, then compare each against its remote.", turn: "own-t1", block: 1 });
    w.call("own-t1", "own-c1", "git submodule status", "execute", "Bash", { command: "git submodule status --recursive" }, "completed", "+1a2b3c4 engine/physics (v2.1-3-g1a2b3c4)\n 5d6e7f8 engine/render (heads/instancing)\n-9a8b7c6 tools/assets\n");
    w.call("own-t1", "own-c2", "git status in third_party/fmt", "execute", "Bash", { command: "git -C third_party/fmt status --short" }, "completed", " M include/fmt/core.h\n");
  });
  w.turn("own-t2", "Look at the three engines in parallel and tell me what each needs before we bump them.", "Physics and audio can be bumped as they are. The render engine's check failed: its instancing branch needs the new shader compiler, so leave it for now.", () => {
    const agent = (callId: string, description: string) =>
      w.add("tool_call", { text: description, detail: "think", turn: "own-t2", data: { callId, title: description, kind: "think", toolName: "Agent", input: { description, prompt: description + " and report what blocks a bump." } } }, 1500);
    agent("agent:own-a", "Check engine/physics");
    agent("agent:own-b", "Check engine/render");
    agent("agent:own-c", "Check engine/audio");
    w.add("prompt", { text: "Skip the render engine's long tests, they take half an hour.", turn: "own-t2", data: { steered: true, nudge: true } }, 20_000);
    const done = (callId: string, status: string, output: string) =>
      w.add("tool_result", { text: status, turn: "own-t2", data: { callId, status, output, toolName: "Agent" } }, 30_000);
    done("agent:own-a", "completed", "Physics: two commits behind, both fixes; the bump is safe.");
    done("agent:own-b", "failed", "Render: the build stops at the shader step; the instancing branch needs glslc 2024.");
    done("agent:own-c", "completed", "Audio: up to date with its remote.");
  });
  w.add("chat", { text: "Nice. Physics is two behind on my side too; bump it in this stream?", author: TEAMMATE }, 600_000);
  const summary = summaryFor(OWN, "Map the workbench's submodules", w.events, { branch: "rowan/map-submodules-before-the-engine-bump", lastPeerMs: w.now });
  return { summary, events: w.events };
}

function stuckStream(now: number): DemoStream {
  const w = new Writer(now - 30 * HOUR, ME);
  w.add("stream_meta", { text: "Speed up the asset cache" });
  w.turn("stuck-t1", "Make the asset cache keep its index in memory between builds.", "The cache now keeps its index in memory and writes it back once per build; a cold build reads it once.", () =>
    w.edit("stuck-t1", "src/assets/cache.cpp"),
  );
  const summary = summaryFor(STUCK, "Speed up the asset cache", w.events, { branch: "rowan/asset-cache-index", landWhenReady: true, review: "approved" });
  return { summary, events: w.events };
}

export const STUCK_REASON = "It needs a second approval: the project's policy asks for two on src/assets.";

// ellis's stream: four turns, the last undone, and an edit by hand between them.
function reviewStream(now: number): DemoStream {
  const w = new Writer(now - 3 * HOUR, TEAMMATE);
  w.add("stream_meta", { text: "Let the scene graph load lazily" });
  w.turn("review-t1", "Load the scene graph's nodes only when a view first asks for them.", "Nodes now load on first use: `SceneGraph::node` reads a node's file the first time it is asked for and keeps it.", () => {
    w.edit("review-t1", "src/scene/graph.cpp");
    w.edit("review-t1", "src/scene/graph.hpp");
  });
  w.turn("review-t2", "Bump engine/physics and engine/render to the versions that have the lazy loader hooks.", "Both submodules now point at the commits with the loader hooks.", () => {
    w.edit("review-t2", "engine/physics");
    w.edit("review-t2", "engine/render");
  });
  w.add("human_edit", { text: "Edited by hand", author: TEAMMATE }, 300_000);
  w.add("file_change", { text: "M src/scene/graph.cpp", detail: "human" });
  w.turn("review-t3", "Add a test that a view which never asks for a node never loads it.", "Added `tests/scene/lazy_test.cpp`: it opens a graph of three nodes, asks for one and checks the others stay unread.", () => {
    w.edit("review-t3", "tests/scene/lazy_test.cpp", "A");
  });
  w.turn("review-t4", "Also preload the root's children in the background.", "The root's children now load on a background thread after the graph opens.", () => {
    w.edit("review-t4", "src/scene/preload.cpp", "A");
  });
  for (const event of w.events) if (event.turn === "review-t4") event.reverted = true;
  w.add("turn_reverted", { text: "Turn undone", turn: "review-t4" });
  const summary = summaryFor(REVIEW, "Let the scene graph load lazily", w.events, {
    own: false,
    branch: "ellis/lazy-scene-graph",
    review: "needs_you",
    checkout: null,
    repo: WORKBENCH_REVIEW,
  });
  return { summary, events: w.events };
}

function landedStream(now: number): DemoStream {
  const w = new Writer(now - 3 * DAY, ME);
  w.add("stream_meta", { text: "Fix the timeline's frame rounding" });
  w.turn("landed-t1", "The timeline rounds frame 29.97 to 30; keep drop-frame timecode exact.", "Frames now keep their rational rate, so 29.97 stays drop-frame exact.", () =>
    w.edit("landed-t1", "src/timeline/rate.cpp"),
  );
  w.add("commit_observed", { text: "Keep drop-frame timecode exact", data: { sha: sha(7) } });
  const summary = summaryFor(LANDED, "Fix the timeline's frame rounding", w.events, { branch: "rowan/frame-rounding", landed: true, review: "approved" });
  return { summary, events: w.events };
}

function sketchStream(now: number): DemoStream {
  const w = new Writer(now - 50 * HOUR, ME);
  w.add("stream_meta", { text: "Sketch: a plugin API" });
  w.add("chat", { text: "Notes before there is a project: plugins get a read-only scene and a command queue." });
  const summary = summaryFor(SKETCH, "Sketch: a plugin API", w.events, { project: null, repo: null, checkout: null, target: null });
  return { summary, events: w.events };
}

const LONG_ANSWER = (n: number) => `Turn ${n} read module ${n % 15} and its tests.

| Check | Before | After |
| --- | --- | --- |
| build | ${20 + (n % 7)} s | ${18 + (n % 5)} s |
| tests | ${300 + n} | ${301 + n} |

\`\`\`cpp
int module_${n}_budget() {
  return ${n} * 16;
}
\`\`\`

The change keeps every public name as it was.`;

// One turn an hour, 700 of them, each with a thought, three commands and a file change.
export function bigStream(now: number): DemoStream {
  const w = new Writer(now - 701 * HOUR, ME);
  w.add("stream_meta", { text: "Walk every module of the workbench" });
  for (let n = 1; n <= 700; n++) {
    const turn = "big-t" + n;
    w.skip(HOUR - 60_000);
    w.turn(turn, `Look at module ${n % 15} again and tidy what turn ${n - 1} left.`, LONG_ANSWER(n), () => {
      w.add("thought", { text: `Module ${n % 15} first, then its tests.`, turn, block: 1 }, 1000);
      for (let c = 0; c < 3; c++) w.call(turn, `${turn}-c${c}`, ["cmake --build build", "ctest -R module", "git diff --stat"][c], "execute", "Bash", { command: "run " + c }, "completed", `step ${c} of turn ${n}: ok`);
      w.add("file_change", { text: `M src/module${n % 15}/part${n % 40}.cpp`, turn, detail: "agent" }, 1000);
    });
  }
  return { summary: summaryFor(BIG, "Walk every module of the workbench", w.events, { branch: "rowan/walk-every-module" }), events: w.events };
}

export function smallStreams(now: number): DemoStream[] {
  const made: DemoStream[] = [];
  for (let n = 1; n <= 150; n++) {
    const w = new Writer(now - n * 2 * HOUR, ME);
    const title = "Small stream " + String(n).padStart(3, "0");
    w.add("stream_meta", { text: title });
    w.add("chat", { text: "A note for stream " + n + "." });
    made.push({ summary: summaryFor("team-small-" + n, title, w.events, { hidden: false }), events: w.events });
  }
  return made;
}

export function teamStreams(now: number): DemoStream[] {
  return [ownStream(now), stuckStream(now), reviewStream(now), landedStream(now), sketchStream(now)];
}

export const teamProjects = (now: number) => [
  {
    id: WORKBENCH_PROJECT,
    name: "workbench",
    remote: "git@git.workbench.example:studio/workbench.git",
    streams: 4,
    workspaces: [
      { path: WORKBENCH, lastUsedMs: now - HOUR, exists: true },
      { path: WORKBENCH_REVIEW, lastUsedMs: now - 3 * HOUR, exists: true },
      { path: WORKBENCH_USB, lastUsedMs: now - 20 * DAY, exists: false },
    ],
  },
  { id: SANDBOX_PROJECT, name: "sandbox", remote: null, streams: 0, workspaces: [{ path: SANDBOX, lastUsedMs: now - 5 * DAY, exists: true }] },
];

// ---- the checkout ----

const file = (path: string, more: Partial<StatusFileView> = {}): StatusFileView => ({ ...statusFile(path, "M"), additions: 4, deletions: 1, ...more });

// A submodule in every state git tells: a new commit, changes inside, untracked files, behind and missing.
export const statusFiles = (): StatusFileView[] => [
  file("src/scene/graph.cpp", { additions: 12, deletions: 3 }),
  file("src/scene/graph.hpp", { staged: "M", unstaged: "." }),
  file("src/scene/loader.cpp", { staged: "A", unstaged: ".", additions: 40, deletions: 0 }),
  file("docs/notes.md", { unstaged: "?", additions: null, deletions: null }),
  file("engine/physics", { submodule: ["commit"], branch: "main", additions: null, deletions: null, sync: { relation: "behind", recorded: sha(11), checked: sha(12) } }),
  file("engine/render", { submodule: ["commit", "modified"], branch: "instancing", additions: null, deletions: null, children: [file("shaders/mesh.glsl")], sync: { relation: "diverged", recorded: sha(13), checked: sha(14) } }),
  file("third_party/fmt", { submodule: ["modified", "untracked"], branch: null, additions: null, deletions: null, children: [file("include/fmt/core.h"), file("scratch.txt", { unstaged: "?", additions: null, deletions: null })] }),
  file("engine/audio", { submodule: ["untracked"], branch: "main", additions: null, deletions: null, children: [file("build.log", { unstaged: "?", additions: null, deletions: null })] }),
  file("tools/assets", { submodule: ["commit"], branch: null, additions: null, deletions: null, sync: { relation: "missing", recorded: sha(15), checked: "" } }),
];

export const LONG_BRANCHES = [
  "rowan/map-submodules-before-the-engine-bump",
  "ellis/lazy-scene-graph",
  "tamsin/a-very-long-branch-name-that-says-everything-about-the-shader-compiler-upgrade",
  "rowan/asset-cache-index",
];

export function teamBranches(big: boolean) {
  const branches = [
    { name: LONG_BRANCHES[0], current: true, remote: false, upstream: "origin/" + LONG_BRANCHES[0] },
    { name: "main", current: false, remote: false, upstream: "origin/main" },
    ...LONG_BRANCHES.slice(1).map((name) => ({ name, current: false, remote: false, upstream: null })),
    { name: "origin/main", current: false, remote: true, upstream: null },
    ...LONG_BRANCHES.map((name) => ({ name: "origin/" + name, current: false, remote: true, upstream: null })),
  ];
  if (big) for (let n = 0; n < 1500; n++) branches.push({ name: `origin/archive/${String(n).padStart(4, "0")}-old-experiment`, current: false, remote: true, upstream: null });
  return branches;
}

export const teamStashes = (now: number) => [
  { id: "stash@{0}", branch: LONG_BRANCHES[0], timeMs: now - 2 * HOUR, message: "WIP on " + LONG_BRANCHES[0] + ": half of the physics bump" },
  { id: "stash@{1}", branch: "main", timeMs: now - 3 * DAY, message: "On main: render debug overlay" },
];

const PEOPLE = [ME, TEAMMATE, THIRD];
const SUBJECTS = ["Split the scene loader", "Read the header once", "Keep drop-frame timecode exact", "Bump engine/physics", "Cache shader modules", "Name the render passes", "Tidy the asset index"];

// Newest first, an hour apart; every tenth belongs to one of the sample streams.
export function teamHistory(count: number, now: number, streams: { id: string; title: string }[]): CommitView[] {
  const commits: CommitView[] = [];
  for (let n = 0; n < count; n++) {
    const at = now - (n + 1) * HOUR;
    const stream = n % 10 === 0 ? streams[(n / 10) % streams.length] : null;
    commits.push({
      sha: sha(1000 + n),
      short: sha(1000 + n).slice(0, 7),
      subject: SUBJECTS[n % SUBJECTS.length] + (n >= SUBJECTS.length ? " (" + n + ")" : ""),
      author: PEOPLE[n % PEOPLE.length],
      timeMs: at,
      committedMs: at,
      streams: stream ? [{ id: stream.id, title: stream.title }] : [],
    });
  }
  return commits;
}

// ---- diffs and steps ----

const blob = (n: number) => n.toString(16).padStart(40, "0");
const counted = (patch: string) => {
  const lines = patch.split("\n").filter((line) => line !== "" && !line.startsWith("@@"));
  return { additions: lines.filter((l) => l.startsWith("+")).length, deletions: lines.filter((l) => l.startsWith("-")).length, patchLines: patch.split("\n").length - 1 };
};
export function fileDiff(path: string, patch: string, more: Partial<FileDiffView> = {}): FileDiffView {
  return { path, oldPath: null, op: "M", source: "agent", binary: false, patch, truncated: false, submodule: null, uncommitted: false, pointer: false, newBlob: blob(path.length * 2 + 1), oldBlob: blob(path.length * 2), ...counted(patch), ...more };
}
const pointer = (path: string, from: number, to: number): FileDiffView =>
  fileDiff(path, `@@ -1 +1 @@\n-Subproject commit ${sha(from)}\n+Subproject commit ${sha(to)}\n`, { pointer: true, newBlob: null, oldBlob: null });

const GRAPH = fileDiff(
  "src/scene/graph.cpp",
  `@@ -10,9 +10,14 @@ namespace scene {
 
 const Node& SceneGraph::node(NodeId id) {
-  return nodes_.at(id);
+  auto found = nodes_.find(id);
+  if (found == nodes_.end()) {
+    // First use: read the node's file and keep it.
+    found = nodes_.emplace(id, loader_.read(id)).first;
+  }
+  return found->second;
 }
 
 std::size_t SceneGraph::size() const {
   return index_.size();
 }
`,
);
const GRAPH_H = fileDiff("src/scene/graph.hpp", `@@ -20,6 +20,7 @@ class SceneGraph {
  private:
   std::vector<NodeId> index_;
-  std::vector<Node> nodes_;
+  std::unordered_map<NodeId, Node> nodes_;
+  NodeLoader loader_;
 };
`);
const LAZY_TEST = fileDiff(
  "tests/scene/lazy_test.cpp",
  `@@ -0,0 +1,9 @@
+#include "scene/graph.hpp"
+#include <gtest/gtest.h>
+
+TEST(LazyGraph, ReadsOnlyWhatIsAskedFor) {
+  scene::SceneGraph graph(three_nodes());
+  graph.node(2);
+  EXPECT_EQ(graph.loader().reads(), 1u);
+}
+
`,
  { op: "A", oldBlob: null },
);

export const REVIEW_SUBMODULES = [
  { path: "engine/physics", branch: "main", from: sha(21), to: sha(22), commits: ["Add the lazy loader hooks", "Count loads"], unrecorded: false, uncommitted: 0, note: null },
  { path: "engine/render", branch: "main", from: sha(23), to: sha(24), commits: ["Expose the node loader"], unrecorded: false, uncommitted: 0, note: null },
];

const view = (files: FileDiffView[], submodules: DiffView["submodules"] = []): DiffView => ({ from: sha(30), to: sha(31), files, note: null, submodules });

export const reviewDiff = (): DiffView => view([GRAPH, GRAPH_H, pointer("engine/physics", 21, 22), pointer("engine/render", 23, 24), LAZY_TEST], REVIEW_SUBMODULES);

export function reviewSteps(events: EventView[]): StepView[] {
  const at = (turn: string) => events.find((event) => event.turn === turn)?.wallMs ?? 0;
  const prompt = (turn: string) => events.find((event) => event.kind === "prompt" && event.turn === turn)?.text ?? null;
  const hand = events.find((event) => event.kind === "human_edit");
  const step = (key: string, kind: StepView["kind"], turn: string | null, files: FileDiffView[], more: Partial<StepView> = {}): StepView => ({
    key,
    kind,
    turn,
    event: null,
    atMs: turn ? at(turn) : 0,
    by: TEAMMATE,
    prompt: turn ? prompt(turn) : null,
    undone: false,
    diff: view(files),
    fates: [],
    ...more,
  });
  return [
    step("review-t1", "turn", "review-t1", [GRAPH, GRAPH_H]),
    step("review-t2", "turn", "review-t2", [pointer("engine/physics", 21, 22), pointer("engine/render", 23, 24)]),
    step("edit-" + (hand?.id ?? "hand"), "edit", null, [fileDiff("src/scene/graph.cpp", "@@ -13,1 +13,1 @@\n-    // First use: read the node's file.\n+    // First use: read the node's file and keep it.\n", { source: "human" })], { event: hand?.id ?? null, atMs: hand?.wallMs ?? 0 }),
    step("review-t3", "turn", "review-t3", [LAZY_TEST]),
    step("review-t4", "turn", "review-t4", [fileDiff("src/scene/preload.cpp", "@@ -0,0 +1,2 @@\n+// Loads the root's children in the background.\n+void preload_children(SceneGraph&);\n", { op: "A", oldBlob: null })], { undone: true }),
  ];
}

export const ownDiff = (): DiffView =>
  view([pointer("engine/physics", 11, 12), fileDiff("docs/submodules.md", "@@ -0,0 +1,3 @@\n+# Submodules\n+\n+Physics and audio bump as they are; render waits for glslc 2024.\n", { op: "A", oldBlob: null })]);

// ---- people ----

export interface Person {
  id: string;
  handle: string;
  name: string;
  email: string;
  admin: boolean;
  disabled: boolean;
  lastSeenMs: number | null;
  devices: number;
}

export function teamPeople(now: number): Person[] {
  const person = (id: string, handle: string, name: string, more: Partial<Person> = {}): Person => ({ id, handle, name, email: handle + "@workbench.example", admin: false, disabled: false, lastSeenMs: now - HOUR, devices: 1, ...more });
  const people = [
    person("p-rowan", ME, "Rowan Hale", { admin: true, lastSeenMs: now, devices: 2 }),
    person("p-ellis", TEAMMATE, "Ellis Moreau", { lastSeenMs: now - 20 * 60_000 }),
    person("p-tamsin", THIRD, "Tamsin Achebe", { admin: true, lastSeenMs: now - 2 * DAY }),
  ];
  for (let n = 1; n <= 60; n++) {
    const two = String(n).padStart(2, "0");
    // Every seventh was never seen, every eleventh not for half a year.
    const lastSeenMs = n % 7 === 0 ? null : n % 11 === 0 ? now - 180 * DAY : now - n * 6 * HOUR;
    people.push(person("p-gen-" + two, "member" + two, "Member " + two, { lastSeenMs, devices: n % 3 }));
  }
  people.push(person("p-quinn", "quinn", "Quinn Former", { disabled: true, lastSeenMs: now - 400 * DAY, devices: 0 }));
  return people;
}

export const teamGroups = () => [
  { id: "g-render", name: "render-team", description: "The render engine's reviewers", members: ["p-rowan", "p-tamsin"] },
  { id: "g-studio", name: "studio-core", description: "Everyone who lands on main", members: ["p-rowan", "p-ellis", "p-tamsin"] },
];

// The team server's shared streams: the sample streams that are shared, and a third person's.
export const sharedStreams = (now: number) => [
  { id: OWN, title: "Map the workbench's submodules", project: WORKBENCH_PROJECT, head: 24, updatedMs: now - HOUR, owner: "p-rowan", ownerHandle: ME, visibility: "team", members: [], branch: LONG_BRANCHES[0], target: "origin/main", landed: false, review: null, hidden: false },
  { id: STUCK, title: "Speed up the asset cache", project: WORKBENCH_PROJECT, head: 9, updatedMs: now - 30 * HOUR, owner: "p-rowan", ownerHandle: ME, visibility: "invited", members: ["p-ellis"], branch: "rowan/asset-cache-index", target: "origin/main", landed: false, review: "approved", hidden: false },
  { id: REVIEW, title: "Let the scene graph load lazily", project: WORKBENCH_PROJECT, head: 40, updatedMs: now - 3 * HOUR, owner: "p-ellis", ownerHandle: TEAMMATE, visibility: "invited", members: ["p-rowan"], branch: "ellis/lazy-scene-graph", target: "origin/main", landed: false, review: "needs_you", hidden: false },
  { id: LANDED, title: "Fix the timeline's frame rounding", project: WORKBENCH_PROJECT, head: 11, updatedMs: now - 3 * DAY, owner: "p-rowan", ownerHandle: ME, visibility: "team", members: [], branch: "rowan/frame-rounding", target: "origin/main", landed: true, review: "approved", hidden: false },
  { id: "team-shader", title: "Upgrade the shader compiler", project: WORKBENCH_PROJECT, head: 17, updatedMs: now - 6 * HOUR, owner: "p-tamsin", ownerHandle: THIRD, visibility: "team", members: [], branch: LONG_BRANCHES[2], target: "origin/main", landed: false, review: null, hidden: false },
];
