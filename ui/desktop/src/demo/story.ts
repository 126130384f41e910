// The user guide's story as guide mode shows it: Rowan plans and builds a
// warning for a tide gauge that goes silent, Ellis reviews it, and it lands.
// Each stage holds everything of the stages before it, except that "landing"
// and "queued" are two ways on from "approved".

import type { CommentView } from "../diff/comments";
import type { EventView } from "../model/types";
import type { GuidePerson, GuideStage } from "./choose";
import { demoEvent, demoSummary, type DemoSeed, type DemoStreamSummary } from "./memory";

export const PEOPLE: Record<GuidePerson | "marlow", { id: string; handle: string; name: string; email: string; admin: boolean }> = {
  rowan: { id: "acc-rowan", handle: "rowan", name: "Rowan Hale", email: "rowan@harbour.example", admin: true },
  ellis: { id: "acc-ellis", handle: "ellis", name: "Ellis Marsh", email: "ellis@harbour.example", admin: false },
  marlow: { id: "acc-marlow", handle: "marlow", name: "Marlow Quay", email: "marlow@harbour.example", admin: false },
};

export const STORY = "silence";
export const PLAN = "plan";
export const WAITING = "which-utc";
export const DOCS = "operating-docs";
export const CHART = "level-chart";
export const MAP = "map-colours";
export const BRANCH = "gauge-silence";
export const SERVER = "https://team.harbour.example";
export const SILENCE_AFTER = "Its agent looks at the check “build” again.";

// The order of the stages; "landing" and "queued" both come after "approved".
const RANK: Record<GuideStage, number> = { start: 0, turn: 1, review: 2, approved: 3, landing: 4, queued: 4, landed: 5 };
export const reached = (stage: GuideStage, since: GuideStage): boolean => RANK[stage] >= RANK[since];

const HOUR = 3_600_000;
export const STORY_BACK_MS = 79_200_000;
export const STORY_HEAD = "5c0ffee1d2a3b4c5d6e7f8091a2b3c4d5e6f7081";
export const STORY_BASE = "1e2d3c4b5a69788796a5b4c3d2e1f00112233445";

export interface StoryStream {
  summary: DemoStreamSummary;
  events: EventView[];
  owner: GuidePerson | "marlow";
}

export interface Story {
  streams: StoryStream[];
  comments: DemoSeed["comments"];
  repo: string;
}

let made = 0;
const eventId = () => "ge" + String(++made).padStart(30, "0");

// Events of one stream, each a minute after the one before from `start`.
function writer(author: string, start: number) {
  const events: EventView[] = [];
  let at = start;
  const put = (kind: string, fields: Partial<EventView> = {}) => {
    at += 60_000;
    events.push(demoEvent(author, events.length + 1, { id: eventId(), device: "laptop-" + author, wallMs: at, ...fields, kind }));
  };
  const turn = (id: string, prompt: string, inside: () => void, promptData: Record<string, unknown> | null = null) => {
    put("turn_start", { turn: id, text: "claude" });
    put("prompt", { turn: id, text: prompt, data: promptData });
    inside();
    put("turn_end", { turn: id, text: "end_turn", data: { stopReason: "end_turn", error: null, skipped: [] } });
  };
  let calls = 0;
  const tool = (turnId: string, title: string, kind: string, output: string, input: unknown = null, toolName: string | null = null) => {
    const callId = "call-" + ++calls;
    put("tool_call", { turn: turnId, text: title, detail: kind, data: { callId, title, kind, input, toolName, parentCall: null, plan: null } });
    put("tool_result", { turn: turnId, text: "completed", detail: output, data: { callId, status: "completed", output, truncated: false, diffs: [], toolName } });
  };
  const said = (turnId: string, text: string) => put("agent_message", { turn: turnId, text, block: 0 });
  const thought = (turnId: string, text: string) => put("thought", { turn: turnId, text, block: 0 });
  const changed = (turnId: string, op: string, path: string) => put("file_change", { turn: turnId, text: op + " " + path });
  return { events, put, turn, tool, said, thought, changed };
}

function summary(id: string, title: string, repo: string, fields: Partial<StoryStream["summary"]>, events: EventView[]): StoryStream["summary"] {
  return demoSummary({
    id,
    title,
    project: "tide-gauges",
    repo,
    eventCount: events.length,
    updatedMs: events[events.length - 1]?.wallMs ?? 0,
    lastResultMs: [...events].reverse().find((event) => event.kind === "turn_end")?.wallMs ?? null,
    createdMs: events[0]?.wallMs ?? 0,
    ...fields,
  });
}

const PLAN_TEXT = `## Plan: warn when a gauge goes silent

1. A module \`silence\` counts each gauge's missed readings; the poller tells it after every round.
2. A gauge is silent after **three missed readings**: with a reading every 5 minutes that is 15 minutes, so one late reading wakes nobody.
3. The count is kept per gauge in memory and clears on the next reading.
4. The status page shows "silent for 15 minutes" beside the gauge's last level.`;

const WHY_WAIT =
  "The warning waits for three missed readings in a row. The gauges report every 5 minutes, so that is 15 minutes: a single late reading, which happens most nights when the harbour's link is busy, does not wake anyone. The number of readings is a setting, `missed_readings`, that the team can change.";

// The prepared reason for each file the story changes, as its agent would give it.
export const REASONS: Readonly<Record<string, string>> = {
  "silence/src/lib.rs": "Counting missed readings per gauge, three in a row, warns after 15 minutes without waking anyone for one late reading.",
  "poller/src/lib.rs": "The poller is the one place that knows which gauges answered a round, so it tells silence after each round.",
  "status/src/lib.rs": "The status page is where the harbour team looks, so a silent gauge's row says so there.",
};

// The story's streams at `stage` as `person` sees them; `play` adds the turn it names.
export function story(stage: GuideStage, person: GuidePerson, play: string | null, now: number): Story {
  made = 0;
  const repo = `/home/${person}/work/tide-gauges`;
  const day = now - 2 * 24 * HOUR;
  const back = play === "n1" && stage === "turn" ? STORY_BACK_MS : 0;
  const streams: StoryStream[] = [];
  const own = (owner: GuidePerson | "marlow") => owner === person;
  const add = (id: string, title: string, owner: GuidePerson | "marlow", fields: Partial<StoryStream["summary"]>, events: EventView[]) =>
    streams.push({ owner, events, summary: summary(id, title, repo, { own: own(owner), ...fields }, events) });

  // The plan, an earlier step of the story's branch.
  const plan = writer("rowan", day - back);
  plan.put("stream_meta", { text: "Plan: warn when a gauge goes silent" });
  plan.turn("p1", "Plan a warning for a tide gauge that goes silent. Read the poller first.", () => {
    plan.tool("p1", "Read poller/src/lib.rs", "read", "38 lines");
    plan.said("p1", PLAN_TEXT);
  });
  plan.turn("p2", "Keep counting missed readings rather than a timer: a restart must not raise a warning.", () => {
    plan.said("p2", "Agreed: the count lives beside each gauge's last reading and starts at zero after a restart, so a restart raises nothing. The plan stands otherwise.");
  });
  const steps = reached(stage, "turn") ? [PLAN, STORY] : [];
  add(PLAN, "Plan: warn when a gauge goes silent", "rowan", { branch: BRANCH, target: "origin/main", steps, earlier: steps.length > 0 }, plan.events);

  if (reached(stage, "turn")) {
    const build = writer("rowan", day + HOUR - back);
    build.put("stream_meta", { text: "Warn when a tide gauge goes silent" });
    build.put("stream_origin", { text: "Plan: warn when a gauge goes silent", data: { fromStream: PLAN } });
    build.turn("t1", "Build the plan: a module silence that the poller calls, and a warning on the status page.", () => {
      build.thought("t1", "The poller already keeps each gauge's last reading; the count of missed readings belongs beside it, in a module of its own.");
      build.tool("t1", "Explore", "think", "The poller keeps the last reading per gauge in a map.", { description: "Find where the poller keeps each gauge's last reading" }, "Agent");
      build.tool("t1", "Explore", "think", "The status page draws one row per gauge in status/src/lib.rs.", { description: "Find how the status page draws a row" }, "Agent");
      build.tool("t1", "Write silence/src/lib.rs", "edit", "ok");
      build.tool("t1", "Edit poller/src/lib.rs", "edit", "ok");
      build.tool("t1", "Edit status/src/lib.rs", "edit", "ok");
      build.tool("t1", "cargo test --workspace", "execute", "test result: ok. 1 passed; 0 failed");
      build.changed("t1", "A", "silence/src/lib.rs");
      build.changed("t1", "M", "poller/src/lib.rs");
      build.changed("t1", "M", "status/src/lib.rs");
      build.said("t1", "The poller now tells `silence` after every round which gauges answered. A gauge that missed three readings in a row, 15 minutes, shows as silent on the status page until its next reading. The test covers two, three and a reading after.");
    });
    if (reached(stage, "review")) {
      build.put("commit_observed", { text: "The status page warns when a tide gauge goes silent", data: { sha: "8a41c07d", subject: "The status page warns when a tide gauge goes silent", relation: "new" } });
      build.turn(
        "c1",
        "Run the check build: wait for the project's CI pipeline and report.",
        () => {
          build.tool("c1", "glab ci status --wait", "execute", "pipeline #418: 3 of 7 jobs done");
          build.said("c1", "The pipeline runs: 3 of 7 jobs are done, none failed. I look again in ten minutes.");
        },
        { check: "build" },
      );
      build.put("gate_result", { text: "pending", detail: "pipeline #418: 3 of 7 jobs done", data: { check: "build", verdict: "pending", head: STORY_HEAD, needsAuthor: false } });
    }
    if (reached(stage, "approved")) {
      build.turn("f1", "Make the wait shorter: poll the gauges every minute.", () => {
        build.tool("f1", "Edit poller/src/lib.rs", "edit", "ok");
        build.said("f1", "The poller asks every minute now, but the gauges still send one reading in five minutes, so four rounds in five find nothing new.");
      });
      build.put("detour", {
        text: "Folded a turn as a detour",
        detail: "Polling the gauge faster does not help: the gauge only reports every 5 minutes",
        data: { detourId: "d1", op: "fold", turns: ["f1"], by: "rowan" },
      });
      build.turn("t2", "Make the number of missed readings a setting, three by default, as Ellis asked.", () => {
        build.tool("t2", "Edit silence/src/lib.rs", "edit", "ok");
        build.changed("t2", "M", "silence/src/lib.rs");
        build.said("t2", "`missed_readings` is a setting now, three by default and at least one; a setting that does not read as a number keeps three.");
      });
      build.put("commit_observed", { text: "How many missed readings make a gauge silent is a setting", data: { sha: "c93e5b12", subject: "How many missed readings make a gauge silent is a setting", relation: "new" } });
      build.put("gate_result", { text: "pass", detail: "pipeline #421 passed", data: { check: "build", verdict: "pass", head: STORY_HEAD, needsAuthor: false } });
    }
    if (stage === "landing") {
      build.turn("l1", "Land the stream with the project's landing skill.", () => {
        build.tool("l1", "glab mr create --target main --fill", "execute", "Merge request !52 opened");
        build.said("l1", "Merge request !52 is open against main; it merges once its pipeline passes, and I look at it again then.");
      });
    }
    if (stage === "landed") {
      build.put("commit_observed", { text: "Land: the status page warns when a tide gauge goes silent", detail: "main", data: { sha: STORY_HEAD, relation: "merged" } });
    }
    if (play === "w1" && stage === "landed") {
      build.turn("w1", "Why does the warning wait 15 minutes before it shows?", () => {
        build.thought("w1", "The plan and the second turn say it: three missed readings, five minutes apart.");
        build.said("w1", WHY_WAIT);
      });
      build.put("annotation", { turn: "w1", detail: "why:turn:w1:silence/src/lib.rs", text: JSON.stringify({ hunks: [{ hunk: 1, why: WHY_WAIT, groups: [] }] }) });
    }
    if (play === "n1" && stage === "turn") {
      build.turn("n1", "Also say since when the gauge is silent.", () => {
        build.tool("n1", "Edit status/src/lib.rs", "edit", "ok");
        build.changed("n1", "M", "status/src/lib.rs");
        build.said("n1", "A silent gauge's row now says since when: the time of its last reading, in the harbour's local time.");
      });
      build.put("annotation", { turn: "n1", detail: "why:turn:n1:status/src/lib.rs", text: JSON.stringify({ hunks: [{ hunk: 1, why: "The row says since when the gauge is silent, as asked.", groups: [] }] }) });
    }
    add(
      STORY,
      "Warn when a tide gauge goes silent",
      "rowan",
      {
        branch: BRANCH,
        target: "origin/main",
        continues: PLAN,
        steps: [PLAN, STORY],
        landed: stage === "landed",
        review: person === "ellis" && reached(stage, "review") ? (reached(stage, "approved") ? "approved" : "needs_you") : null,
      },
      build.events,
    );
  }

  if (stage === "start") {
    const asks = writer("rowan", now - 2 * HOUR);
    asks.put("stream_meta", { text: "Which gauges report in UTC?" });
    asks.turn("q1", "Which of our gauges send their times in UTC, and which in local time?", () => {
      asks.put("agent_question", {
        turn: "q1",
        text: "Should the lock gate's gauge count as local time?\nAre the readings before March kept?",
        data: {
          op: "posted",
          questions: [
            { id: "q1", text: "Should the lock gate's gauge count as local time?", choices: ["Yes", "No, UTC"], context: "Its firmware is older than the others'." },
            { id: "q2", text: "Are the readings before March kept?", choices: [], context: null },
          ],
          answers: [],
        },
      });
    });
    // Its agent works on: the turn has not ended.
    asks.events.pop();
    add(WAITING, "Which gauges report in UTC?", "rowan", {}, asks.events);
  }

  const docs = writer("rowan", day - 3 * 24 * HOUR);
  docs.put("stream_meta", { text: "How to operate the gauges" });
  docs.turn("o1", "Write down how the gauges are operated, for the night shift.", () => {
    docs.changed("o1", "A", "docs/operating.md");
    docs.said("o1", "docs/operating.md says how often each gauge is asked and what the status page lists.");
  });
  add(DOCS, "How to operate the gauges", "rowan", { branch: "operating-docs", target: "origin/main", landed: true }, docs.events);

  const chart = writer("marlow", day - 5 * HOUR);
  chart.put("stream_meta", { text: "A faster level chart" });
  chart.turn("m1", "Draw the level chart from the last day only.", () => chart.said("m1", "The chart reads one day of readings now."));
  add(CHART, "A faster level chart", "marlow", { branch: "faster-chart", target: "origin/main" }, chart.events);

  const map = writer("ellis", day - 9 * HOUR);
  map.put("stream_meta", { text: "Colours for the gauge map" });
  map.turn("e1", "Colour each gauge on the map by how high the water stands.", () => map.said("e1", "Low water is blue, high water amber, and a gauge without a reading grey."));
  add(MAP, "Colours for the gauge map", "ellis", { branch: "map-colours", target: "origin/main" }, map.events);

  const comments: Story["comments"] = [];
  if (reached(stage, "review")) {
    const at = day + 6 * HOUR - back;
    const anchor: CommentView["anchor"] = { path: "silence/src/lib.rs", side: "new", line: 7, lineText: "pub const MISSED_READINGS: u32 = 3;", turn: "t1" };
    const comment = (id: string, author: string, body: string, parent: string | null, minutes: number, agent = false, resolvedBy: string | null = null) =>
      comments.push({ id, stream: STORY, author, body, anchor, createdMs: at + minutes * 60_000, edited: false, resolvedBy, parent, agent, askedBy: agent ? "ellis" : null });
    const resolved = reached(stage, "approved") ? "ellis" : null;
    comment("c-why", "ellis", "Why 15 minutes? A gauge that is only late would warn after 10 as well.", null, 0, false, resolved);
    comment("c-answer", "agent", "Three missed readings at one reading every 5 minutes: the plan chose three so that one late reading, which the busy link causes most nights, raises nothing.", "c-why", 2, true);
    comment("c-setting", "ellis", "Could the number of missed readings be a setting?", "c-why", 5);
  }
  return { streams, comments, repo };
}

// The agents registry the guide shows: eleven agents with their makers, none generated.
const agent = (id: string, name: string, maker: string, description: string, runs: "npx" | "uvx" | "download", builtIn: string | null = null) => ({
  id,
  name,
  version: "1.4.0",
  description,
  authors: [maker],
  license: "Apache-2.0",
  website: null,
  repository: null,
  icon: null,
  builtIn,
  addedVersion: "1.0.0",
  runs,
  checksum: runs === "download",
  command: runs === "npx" ? "npx " + id : runs === "uvx" ? "uvx " + id : id,
  needs: null,
});
export const REGISTRY = [
  agent("claude-code-acp", "Claude", "Anthropic", "Claude through its command-line tool, with plans, permissions and subagents.", "npx", "claude"),
  agent("codex-acp", "Codex", "OpenAI", "Codex through its command-line tool, with its sandbox and approvals.", "npx", "codex"),
  agent("gemini-cli", "Gemini", "Google", "Gemini through its command-line tool.", "npx", "gemini"),
  agent("quayside", "Quayside", "Harbour Tools", "Reads a whole checkout first and works in small, reviewed steps.", "npx"),
  agent("tidewright", "Tidewright", "Tidewright Labs", "Writes tests before it changes code, and runs them after every edit.", "uvx"),
  agent("lantern", "Lantern", "Lantern Software", "Explains code and answers questions without changing files.", "download"),
  agent("bosun", "Bosun", "Bosun Collective", "Keeps a build green: reads failures, proposes the smallest fix.", "npx"),
  agent("chartroom", "Chartroom", "Chartroom Ltd", "Draws what a change does to a project's modules before it starts.", "uvx"),
  agent("mooring", "Mooring", "Mooring Systems", "Works on old C and C++ code with its own build readers.", "download"),
  agent("pilot-boat", "Pilot Boat", "Pilot Boat Inc", "Runs long refactorings across many files as a workflow.", "npx"),
  agent("soundings", "Soundings", "Soundings Research", "Measures coverage and complexity and writes the missing tests.", "uvx"),
];
