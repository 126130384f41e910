// Guide mode of the demo backend: the user guide's story at one of its seven
// stages, for Rowan or Ellis, signed in or out, with one turn of it played live
// on request. It starts from plain mode and puts its own answers in place.

import type { Backend } from "../model/app";
import type { EventView } from "../model/types";
import { architectureMethods, packedArchitecture, type ArchitectureEntry, type ArchitectureFile } from "./architecture/read";
import guideArchitectureUrl from "./architecture/guideArchitecture.json.gz?url";
import type { GuideSetup } from "./choose";
import { DemoFiles, type Write } from "./files";
import { buildDemo, type DemoHooks } from "./memory";
import { sampleStatus } from "./sample";
import { browse, historyPage, type HistoryAsk, type SampleCommit, type SearchableStream } from "./search";
import { BRANCH, CHART, DOCS, PEOPLE, PLAN, reached, REASONS, REGISTRY, SERVER, SILENCE_AFTER, story, STORY, STORY_BASE, STORY_HEAD, WAITING } from "./story";

const MINUTE = 60_000;
export const NO_COMMITS = "no commits on the branch yet";

// The pacing of a played turn: the wait before each kind of event, and before each word.
export const PACE = { tool_call: 380, tool_result: 520, turn_end: 300, other: 90, messageWord: 40, thoughtWord: 22 } as const;

const later = (ms: number) => new Promise<void>((done) => setTimeout(done, ms));

export interface GuideOptions {
  now?: number;
  architecture?: () => Promise<ArchitectureFile>;
}

const sharedArchitecture = packedArchitecture(guideArchitectureUrl);

export function createGuideBackend(setup: GuideSetup, options: GuideOptions = {}): Backend {
  const { person, stage, signedOut } = setup;
  const now = options.now ?? Date.now();
  const told = story(stage, person, setup.play, now);
  const architecture = options.architecture ?? sharedArchitecture;

  // The turn to play, held back from the story stream; none when the stage has no such turn.
  const storyEvents = told.streams.find((stream) => stream.summary.id === STORY)?.events ?? [];
  const playStart = setup.play === null ? -1 : storyEvents.findIndex((event) => event.kind === "turn_start" && event.turn === setup.play);
  const play = playStart < 0 ? null : setup.play;
  let held: EventView[] = [];
  if (play !== null) {
    const end = storyEvents.findIndex((event, at) => at > playStart && event.kind === "turn_end" && event.turn === play);
    const through = storyEvents[end + 1]?.kind === "annotation" ? end + 1 : end;
    held = storyEvents.splice(playStart, through - playStart + 1);
  }
  let playback: "waiting" | "playing" | "done" = "waiting";

  let hooks: DemoHooks | null = null;
  const plain = buildDemo({
    user: person,
    seed: {
      streams: told.streams.map(({ summary, events }) => ({ summary: { ...summary, eventCount: events.length }, events })),
      projects: [
        {
          id: "tide-gauges",
          name: "tide-gauges",
          remote: "git@git.harbour.example:ops/tide-gauges.git",
          streams: told.streams.length,
          workspaces: [{ path: told.repo, lastUsedMs: now, exists: true }],
        },
      ],
      comments: told.comments,
    },
    hooks: (given) => (hooks = given),
  }).methods;
  const { record, emit, busy } = hooks!;
  if (stage === "start") busy.add(WAITING);

  const answer = <T>(work: () => T): Promise<T> => {
    try {
      return Promise.resolve(work());
    } catch (error) {
      return Promise.reject(error);
    }
  };

  // ---- review, checks and landing ----

  const check = (name: string, state: string, summary: string | null, recheckMs: number | null = null) => ({
    name,
    skill: null,
    run: name === "build" ? "agent" : "ci",
    required: true,
    fix: false,
    state,
    summary,
    url: name === "build" ? "https://git.harbour.example/ops/tide-gauges/-/pipelines/418" : null,
    atMs: now - 20 * MINUTE,
    recheckMs,
    turn: null,
    needsAuthor: false,
  });
  const intents = new Map<string, unknown>();

  const reviewStatus = (id: string) => {
    if (id !== STORY || !reached(stage, "review")) throw new Error(NO_COMMITS);
    const approved = reached(stage, "approved");
    const checks = approved
      ? [check("build", "pass", "pipeline #421 passed"), check("e2e", "pass", "42 passed")]
      : [check("build", "pending", "pipeline #418: 3 of 7 jobs done", now + 10 * MINUTE), check("e2e", "waiting", null)];
    if (stage === "queued") checks.push(check("queue: full build", "pending", "the queue candidate builds", now + 15 * MINUTE));
    const gate = (gateId: string, label: string, passes: boolean, detail: string | null) => ({ id: gateId, label, state: passes ? "pass" : "waiting", detail: passes ? null : detail });
    const gates = [
      gate("approvals", "1 approval", approved, "none yet"),
      gate("changes", "No changes requested", true, null),
      gate("comments", "Comments resolved", approved, "1 open comment."),
      gate("check:build", "Check: build", approved, "pipeline #418: 3 of 7 jobs done"),
      gate("check:e2e", "Check: e2e", approved, "waits for build"),
    ];
    return {
      head: { branch: BRANCH, target: "origin/main", head: STORY_HEAD, base: STORY_BASE, fingerprint: "fp-" + stage, hasPolicy: true, personalPolicy: false, atMs: now - 30 * MINUTE },
      author: "rowan",
      policyError: null,
      approvalsNeeded: 1,
      reviews: approved ? [{ by: "ellis", verdict: "approve", current: true, onServer: true, note: "The setting reads well.", head: STORY_HEAD, atMs: now - 25 * MINUTE }] : [],
      unresolvedComments: approved ? 0 : 1,
      checks,
      gates,
      ready: approved,
      inReview: true,
      usesQueue: stage === "queued",
      queue:
        stage === "queued"
          ? { state: "building", target: "origin/main", head: STORY_HEAD, candidate: "9f8e7d6c5b4a", base: "3c2b1a09", after: CHART, branch: "quorvell/queue/" + STORY, atMs: now - 5 * MINUTE }
          : null,
      leftQueue: null,
      landsByAgent: stage === "landing",
      landSkill: stage === "landing" ? "land-with-merge-request" : null,
      landing: stage === "landing" ? check("landing", "pending", "merge request !52 waits for its pipeline", now + 12 * MINUTE) : null,
      resolution: null,
      resolutionWaiting: null,
      landIntent: intents.get(id) ?? null,
    };
  };
  const pendingRecheck = (id: string): number | null => {
    if (id !== STORY || person !== "rowan" || !reached(stage, "review") || stage === "landed") return null;
    const status = reviewStatus(id);
    const due = [...status.checks, ...(status.landing ? [status.landing] : [])]
      .filter((one) => one.state === "pending" && one.recheckMs !== null)
      .map((one) => one.recheckMs as number);
    return due.length ? Math.min(...due) : null;
  };

  // ---- the checkout ----

  const checkoutKey = (): "first" | "branch" | "main" => (stage === "landed" ? "main" : reached(stage, "approved") ? "branch" : "first");
  const playedFiles = () => (playback === "done" ? held.filter((event) => event.kind === "file_change").map((event) => (event.text ?? "").slice(2)) : []);
  const workspaceStatus = (workspace: string) => {
    const status = sampleStatus(workspace);
    const onBranch = stage !== "landed" && person === "rowan";
    const branch = onBranch ? BRANCH : "main";
    return {
      ...status,
      branch,
      head: onBranch ? STORY_HEAD : STORY_BASE,
      upstream: "origin/" + branch,
      files: playedFiles().map((path) => ({ ...status.files[0], path, unstaged: "M" })),
      branches: [
        { name: "main", current: !onBranch, remote: false, upstream: "origin/main" },
        { name: BRANCH, current: onBranch, remote: false, upstream: "origin/" + BRANCH },
      ],
      remote: "origin",
    };
  };
  const workspaceState = (workspace: string) => {
    const onBranch = stage !== "landed" && person === "rowan";
    const stream = !onBranch ? null : reached(stage, "turn") ? STORY : PLAN;
    return { workspace, branch: onBranch ? BRANCH : "main", target: onBranch ? "origin/main" : null, stream, branchTaken: onBranch };
  };

  // ---- the architecture, from the packaged file ----

  const streamEntry = async (turn: string | null): Promise<ArchitectureEntry> => {
    const file = await architecture();
    if (turn === "t1" || turn === "t2") return file.stream[turn];
    return reached(stage, "approved") ? file.stream.branch : file.stream.t1;
  };
  const checkoutEntry = async () => (await architecture()).checkout[checkoutKey()];

  // ---- the story's diffs, from the same texts ----

  // The files a turn of the story recorded as changed; all the story's for a wider scope.
  const changedBy = (turn: string | null) =>
    new Set(
      storyEvents
        .filter((event) => event.kind === "file_change" && (turn === null || event.turn === turn))
        .map((event) => (event.text ?? "").slice(2)),
    );
  const diffFiles = new Map<string, DemoFiles>();
  const streamDiff = async (id: string, turn: string | null) => {
    if (id !== STORY) return { from: "", to: "", files: [], note: null, submodules: [] };
    const key = turn === "t1" || turn === "t2" ? turn : "story";
    let files = diffFiles.get(key);
    if (!files) {
      const entry = await streamEntry(key === "story" ? null : key);
      const wanted = changedBy(key === "story" ? null : key);
      const changes = Object.entries(entry.files)
        .filter(([path]) => wanted.has(path))
        .map(([path, texts]) => ({ path, old: texts.before, new: texts.after }));
      diffFiles.set(key, (files = new DemoFiles({}, changes)));
    }
    return { ...files.workspaceDiff(), from: STORY_BASE, to: STORY_HEAD };
  };
  // A blob of the story's diffs is in the store of the turn whose diff handed it out;
  // any other is plain mode's.
  const fromDiffs = <T>(read: (files: DemoFiles) => T, otherwise: () => Promise<T>): Promise<T> => {
    for (const files of diffFiles.values()) {
      try {
        return Promise.resolve(read(files));
      } catch {
        // Another turn's texts.
      }
    }
    return otherwise();
  };

  // The checkout's own files, as its head has them, for the diff's editor; its saves stay in page memory.
  let checkoutFiles: Promise<DemoFiles> | null = null;
  const onDisk = <T>(work: (files: DemoFiles) => T): Promise<T> => {
    checkoutFiles ??= checkoutEntry().then(
      (entry) => new DemoFiles(Object.fromEntries(Object.entries(entry.files).flatMap(([path, texts]) => (texts.after === null ? [] : [[path, texts.after]])))),
    );
    return checkoutFiles.then(work);
  };

  // The file's prepared reason for each run of consecutive changed lines of each hunk asked about.
  const explainChange = (id: string, key: string, question: string) =>
    answer(() => {
      const path = key.startsWith("why:turn:") ? key.split(":").slice(3).join(":") : (/^File: (.+)$/m.exec(question)?.[1] ?? "");
      const why = REASONS[path] ?? "It does what the turn asked of this file.";
      const hunks = question
        .split(/^Hunk \d+:$/m)
        .slice(1)
        .map((body) => {
          const runs: string[][] = [];
          let last: { mark: string; line: number } | null = null;
          for (const [, mark, number] of body.matchAll(/^([+-])(\d+)\t/gm)) {
            const line = Number(number);
            if (last && last.mark === mark && last.line + 1 === line) runs[runs.length - 1].push(mark + line);
            else runs.push([mark + line]);
            last = { mark, line };
          }
          return runs.map((run) => ({ first: run[0], last: run[run.length - 1], why }));
        });
      const text = JSON.stringify({ hunks: hunks.map((groups, at) => ({ hunk: at + 1, why, groups })) });
      record(id, { kind: "annotation", text, detail: key });
      return text;
    });

  // ---- the session ----

  const session = (id: string) => ({
    stream: id,
    session: "guide-" + id,
    agent: "Claude",
    acceptsImages: true,
    acceptsFiles: true,
    started: playback !== "waiting" || id !== STORY || play === null,
    agentId: "claude",
    agents: [{ id: "claude", name: "Claude", source: "built-in", available: true, note: null }],
    usage: { contextUsed: 48_200, contextSize: 200_000, cost: 0.84, currency: "USD", rateLimit: null },
    config: [
      { id: "model", name: "Model", description: null, category: "model", type: "select", current: "sonnet", choices: [{ value: "sonnet", name: "Sonnet" }, { value: "opus", name: "Opus" }] },
      { id: "effort", name: "Effort", description: null, category: "thought_level", type: "select", current: "medium", choices: [{ value: "low", name: "Low" }, { value: "medium", name: "Medium" }, { value: "high", name: "High" }] },
    ],
  });

  // ---- playback ----

  const heldPrompt = held.find((event) => event.kind === "prompt");
  const heldCheck = (heldPrompt?.data as { check?: string } | null)?.check ?? (heldPrompt?.text?.match(/the check (\S+?):/)?.[1] ?? null);

  const playHeld = async (typed: string) => {
    playback = "playing";
    busy.add(STORY);
    emit({ type: "stream-changed", stream: STORY });
    emit({ type: "session-changed", session: session(STORY) });
    for (const event of held) {
      const streamed = event.kind === "agent_message" || event.kind === "thought";
      if (streamed) {
        const pause = event.kind === "agent_message" ? PACE.messageWord : PACE.thoughtWord;
        for (const word of (event.text ?? "").split(/(?<=\s)/)) {
          await later(pause);
          emit({ type: "agent-delta", delta: { stream: STORY, turn: event.turn, block: event.block ?? 0, kind: event.kind === "thought" ? "thought" : "message", text: word } });
        }
      } else {
        await later(event.kind === "tool_call" ? PACE.tool_call : event.kind === "tool_result" ? PACE.tool_result : event.kind === "turn_end" ? PACE.turn_end : PACE.other);
      }
      const { id: _id, seq: _seq, wallMs: _wallMs, ...fields } = event;
      record(STORY, { ...fields, author: event.author, text: event.kind === "prompt" && typed.trim() ? typed : event.text });
    }
    busy.delete(STORY);
    playback = "done";
    const changedFiles = held.filter((event) => event.kind === "file_change").length;
    emit({ type: "turn-finished", outcome: { stream: STORY, turn: play, stopReason: "end_turn", error: null, changedFiles, skipped: [] } });
    emit({ type: "workspace-changed", state: workspaceState(told.repo) });
  };
  // Playback happens once a page load; a prompt to the story stream changes nothing otherwise.
  const startPlayback = (typed: string): boolean => {
    if (play === null || playback !== "waiting") return false;
    void playHeld(typed);
    return true;
  };

  // ---- people and the team ----

  const me = PEOPLE[person];
  const account = signedOut ? null : { ...me, disabled: false };
  // Until its work lands only the author and the invited reviewers see a stream:
  // Ellis reviews the story's branch from stage "review" on, and the two of them
  // see each other's and Marlow's streams.
  const reviewersOf = (stream: (typeof told.streams)[number]): string[] => {
    if (stream.summary.landed) return [];
    if (stream.summary.id === STORY || stream.summary.id === PLAN) return reached(stage, "review") ? [PEOPLE.ellis.id] : [];
    return (["rowan", "ellis"] as const).filter((one) => one !== stream.owner).map((one) => PEOPLE[one].id);
  };
  const remote = () =>
    signedOut
      ? []
      : told.streams
          .filter((stream) => stream.summary.id !== WAITING)
          .map((stream) => ({
            id: stream.summary.id,
            owner: PEOPLE[stream.owner].id,
            ownerHandle: stream.owner,
            project: "tide-gauges",
            title: stream.summary.title,
            review: stream.summary.review,
            landed: stream.summary.landed,
            hidden: false,
            visibility: stream.summary.landed ? "team" : "invited",
            members: reviewersOf(stream),
            updatedMs: stream.summary.updatedMs,
          }));

  // ---- history, the team's streams and why a line is as it is ----

  const sha = (n: number) => (n * 2654435761).toString(16).padStart(8, "0").repeat(5).slice(0, 40);
  const commitOf = (subject: string, author: string, timeMs: number, hash: string, streams: string[] = []): SampleCommit => ({
    sha: hash,
    short: hash.slice(0, 7),
    subject,
    author,
    timeMs,
    committedMs: timeMs,
    streams: streams.map((id) => ({ id, title: told.streams.find((one) => one.summary.id === id)?.summary.title ?? id })),
  });
  const titleAt = (id: string) => told.streams.find((one) => one.summary.id === id)?.summary;
  const branchCommits: SampleCommit[] = [
    ...(reached(stage, "review") ? [commitOf("The status page warns when a tide gauge goes silent", "Rowan Hale", now - 26 * 60 * MINUTE, "8a41c07d" + sha(1).slice(8), [STORY])] : []),
    ...(reached(stage, "approved") ? [commitOf("How many missed readings make a gauge silent is a setting", "Rowan Hale", now - 3 * 60 * MINUTE, STORY_HEAD, [STORY])] : []),
  ];
  const OLDER = [
    "The status page lists each gauge's level in millimetres",
    "Read the lock gate's gauge through the harbour's own link",
    "A gauge that answers twice in a round keeps its first reading",
    "Tide gauges polled every five minutes, with a status page",
    "The poller retries a gauge once before the round ends",
    "Levels are shown above chart datum",
    "The harbour mouth gauge joins the list",
    "Start the tide gauge service",
  ];
  const mainCommits: SampleCommit[] = [
    ...(stage === "landed" ? [commitOf("Land: the status page warns when a tide gauge goes silent", "Rowan Hale", now - 40 * MINUTE, sha(99), [STORY])] : []),
    ...(titleAt(DOCS) ? [commitOf("How to operate the gauges", "Rowan Hale", now - 4 * 24 * 60 * MINUTE, sha(50), [DOCS])] : []),
    ...OLDER.map((subject, at) => commitOf(subject, ["Marlow Quay", "Ellis Marsh", "Rowan Hale"][at % 3], now - (6 + at * 3) * 24 * 60 * MINUTE, sha(10 + at))),
  ];
  const history = () => (stage !== "landed" && person === "rowan" ? [...[...branchCommits].reverse(), ...mainCommits] : mainCommits);
  const searchable = (): SearchableStream[] =>
    told.streams
      .filter((stream) => stream.summary.id !== WAITING)
      .map(({ summary, events, owner }) => {
        const said = events.find((event) => event.kind === "agent_message" && /15 minutes/.test(event.text ?? "")) ?? events.find((event) => event.kind === "prompt");
        const line = (said?.text ?? "").split("\n").find((text) => /15 minutes/.test(text)) ?? said?.text ?? "";
        return {
          id: summary.id,
          title: summary.title,
          owner,
          landed: summary.landed,
          review: summary.review,
          text: line.replace(/^\d+\.\s*/, ""),
          kind: said?.kind === "agent_message" ? "agent_message" : "prompt",
          atMs: summary.updatedMs,
          row: { ...remote().find((row) => row.id === summary.id), head: summary.eventCount, branch: summary.branch, target: summary.target },
        };
      });
  const firstPrompt = (turn: string) => storyEvents.find((event) => event.kind === "prompt" && event.turn === turn)?.text ?? null;
  const lastAnswer = (turn: string) => [...storyEvents].reverse().find((event) => event.kind === "agent_message" && event.turn === turn)?.text ?? null;

  // A commit with its files; a branch commit's are its turn's.
  const commitView = async (wanted: string) => {
    const found = history().find((commit) => commit.sha === wanted || commit.short === wanted);
    if (!found) return null;
    const at = branchCommits.indexOf(found);
    const files = at < 0 ? [] : (await streamDiff(STORY, at === 0 ? "t1" : "t2")).files;
    const letter = (op: string) => (op === "added" ? "A" : op === "deleted" ? "D" : "M");
    return { sha: found.sha, message: found.subject, files: files.map((file) => ({ path: file.path, op: letter(file.op), additions: file.additions, deletions: file.deletions })), pushed: true };
  };
  const stepOf = (turn: string) => {
    const start = storyEvents.find((event) => event.kind === "turn_start" && event.turn === turn);
    return { key: "turn:" + turn, kind: "turn", turn, event: start?.id ?? null, atMs: start?.wallMs ?? now, by: "rowan", prompt: firstPrompt(turn), undone: false, fates: [] };
  };
  const GROUPS = [
    { id: "grp-harbour-ops", name: "harbour-ops", description: "Keeps the gauges and their service running", members: [PEOPLE.rowan.id, PEOPLE.ellis.id, PEOPLE.marlow.id] },
    { id: "grp-backend", name: "backend", description: "The service's code", members: [PEOPLE.rowan.id, PEOPLE.ellis.id] },
  ];

  const guide = {
    kind: "memory",
    reviewStatus: (id: string) => answer(() => reviewStatus(id)),
    landPlan: (id: string) =>
      answer(() => {
        const status = reviewStatus(id);
        return {
          ready: status.ready,
          blockers: status.gates.filter((gate) => gate.state !== "pass").map((gate) => gate.label),
          branch: BRANCH,
          target: "origin/main",
          remote: "origin",
          targetBranch: "main",
          local: false,
          head: STORY_HEAD,
          commits: 2,
          behind: 0,
          onBranch: person === "rowan",
          dirty: false,
          submodules: [],
          byAgent: stage === "landing",
          skill: status.landSkill,
          landing: status.landing,
          unreviewed: false,
        };
      }),
    landWhenReady: (id: string, on: boolean) =>
      answer(() => {
        if (on) intents.set(id, { state: "on", target: "origin/main", queue: stage === "queued", switchAfter: false, reason: null, sinceMs: Date.now(), by: person, note: null });
        else intents.delete(id);
        emit({ type: "stream-changed", stream: id });
        return null;
      }),
    queueListing: () =>
      answer(() => ({
        entries: [
          { stream: CHART, title: "A faster level chart", ownerHandle: "marlow", state: "green", worker: "rowan" },
          { stream: STORY, title: "Warn when a tide gauge goes silent", ownerHandle: "rowan", state: "building", worker: "rowan" },
        ],
      })),
    isBusy: (id: string) => answer(() => busy.has(id)),
    undoableTurn: (id: string) => answer(() => (id === STORY && person === "rowan" && stage === "turn" && playback === "waiting" ? "t1" : null)),
    agentActivity: async (id: string) => {
      const plainActivity = (await plain.agentActivity(id)) as Record<string, unknown>;
      if (busy.has(id)) return { ...plainActivity, state: "working", sinceMs: now - 4 * MINUTE, heardMs: Date.now() };
      const wakeMs = pendingRecheck(id);
      if (wakeMs !== null) return { ...plainActivity, state: "armed", detail: SILENCE_AFTER, wakeMs };
      return plainActivity;
    },
    // Without a turn to play the story's stream answers as plain mode's does.
    promptAgent: (id: string, prompt: string, attachments: { name: string }[] = []) => {
      if (id !== STORY || play === null) return plain.promptAgent(id, prompt, attachments);
      startPlayback(prompt);
      return Promise.resolve(null);
    },
    followUp: (id: string, text: string, attachments: { name: string }[] = []) => {
      if (id !== STORY || play === null) return plain.followUp(id, text, attachments);
      return Promise.resolve(startPlayback(text) ? "started" : "queued");
    },
    runCheck: (id: string, name: string) => {
      if (id !== STORY || play === null || name !== heldCheck) return plain.runCheck(id, name);
      startPlayback("");
      return Promise.resolve(null);
    },
    streamDiff: (id: string, turn: string | null) => streamDiff(id, turn),
    explainChange,
    // Each turn of the story that changed files, with its diff; as commits, those that made one.
    streamSteps: async (id: string) => {
      if (id !== STORY) return [];
      const turns = [...new Set(storyEvents.filter((event) => event.kind === "file_change").map((event) => event.turn!))];
      return Promise.all(turns.map(async (turn) => ({ ...stepOf(turn), diff: await streamDiff(STORY, turn) })));
    },
    streamCommits: async (id: string) => {
      if (id !== STORY) return [];
      return Promise.all(
        branchCommits.map(async (commit, at) => ({ ...stepOf(at === 0 ? "t1" : "t2"), key: commit.sha, kind: "commit", event: null, prompt: commit.subject, atMs: commit.timeMs, diff: await streamDiff(STORY, at === 0 ? "t1" : "t2") })),
      );
    },
    fileText: (where: unknown, submodule: string | null, blob: string) =>
      fromDiffs((files) => files.fileText(blob), () => plain.fileText(where, submodule, blob) as Promise<string>),
    fileBytes: (where: unknown, submodule: string | null, blob: string, offset: number, length: number) =>
      fromDiffs((files) => files.fileBytes(blob, offset, length), () => plain.fileBytes(where, submodule, blob, offset, length) as Promise<{ size: number; bytes: Uint8Array }>),
    fileChange: (where: unknown, submodule: string | null, old: string, next: string, from: number) =>
      fromDiffs((files) => files.fileChange(old, next, from), () => plain.fileChange(where, submodule, old, next, from) as Promise<[number, number] | null>),
    diskFile: (_where: unknown, path: string) => onDisk((files) => files.diskFile(path)),
    saveEdits: (_where: unknown, writes: Write[]) => onDisk((files) => files.saveEdits(writes)),
    usesOutside: (_where: unknown, name: string, except: string[] = []) => onDisk((files) => files.usesOutside(name, except)),
    workspaceStatus: (workspace: string) => answer(() => workspaceStatus(workspace)),
    workspaceState: (workspace: string) => answer(() => workspaceState(workspace)),

    ...architectureMethods((_stream, turn) => streamEntry(turn), checkoutEntry),
    languages: async () => (await architecture()).languages,

    history: (_workspace: string, ask: HistoryAsk = {}) => answer(() => historyPage(history(), searchable(), ask)),
    browseStreams: (query: string, section: string) => answer(() => (signedOut ? { streams: [], total: 0, more: false, found: [] } : browse(searchable(), query, section))),
    branchCommits: () => answer(() => ({ target: "origin/main", commits: person === "rowan" && stage !== "landed" ? structuredClone(branchCommits) : [], onRemote: branchCommits.map((one) => one.sha) })),
    gitLastCommit: () => commitView(history()[0]?.sha ?? ""),
    gitCommitView: (_workspace: string, commit: string) => commitView(commit),
    gitOtherBranch: (_workspace: string, branch: string) => answer(() => ({ branch, commits: [], more: false, mergeConflicts: [] })),
    whyLine: (_stream: string, path: string) =>
      answer(() => {
        if (!reached(stage, "review")) return null;
        const commit = path === "silence/src/lib.rs" && reached(stage, "approved") ? branchCommits[1] : branchCommits[0];
        const turn = commit === branchCommits[1] ? "t2" : "t1";
        return { commit, base: STORY_BASE.slice(0, 7), offline: false, asked: { stream: STORY, prompt: firstPrompt(turn), answer: lastAnswer(turn) } };
      }),
    agentRegistry: () => answer(() => ({ version: "2.4.0", source: "live", fetchedMs: now - 30 * MINUTE, problem: null, agents: structuredClone(REGISTRY) })),
    agentSession: (id: string) => answer(() => session(id)),
    sessionPreview: (id: string) => answer(() => session(id)),
    projectSource: () => answer(() => ({ remote: "git@git.harbour.example:ops/tide-gauges.git", suggested: told.repo })),
    localUser: () => Promise.resolve(person),
    syncStatus: () => answer(() => (signedOut ? { state: "local" } : { state: "online", server: SERVER, streams: remote().length })),
    currentAccount: () => answer(() => account),
    relayPath: () => Promise.resolve("/usr/bin/quorvell-acp"),
    appVersion: () => Promise.resolve("1.1.0"),
    remoteStreams: () => answer(remote),
    sharePreview: () => Promise.resolve([]),
    findGroups: (text: string) =>
      answer(() => {
        const words = text.replace(/@/g, " ").toLowerCase().split(/\s+/).filter(Boolean);
        return GROUPS.filter((group) => words.every((word) => (group.name + " " + group.description).toLowerCase().includes(word)));
      }),
    findPeople: (query: { query?: string } = {}) =>
      answer(() => {
        const words = (query.query ?? "").toLowerCase().split(/\s+/).filter(Boolean);
        const found = Object.values(PEOPLE).filter((one) => words.every((word) => [one.name, one.handle, one.email].join(" ").toLowerCase().includes(word)));
        return { accounts: found.map((one) => ({ ...one, disabled: false })), total: found.length };
      }),
  } satisfies Partial<Backend>;
  return { ...plain, ...guide } satisfies Backend;
}
