// The backend of kind "memory": the page alone, with streams, comments, agents
// and files kept in page memory and a scripted agent that plays its turns.
// Plain mode is built here; other modes start from it and replace answers.

import type { MessageHandler, PageMessage } from "../backend/desktop";
import type { CommentView } from "../diff/comments";
import type { Backend } from "../model/app";
import type { EventView, PageQuery, StreamSummary, WaitView } from "../model/types";
import type { AgentRunView } from "../stream/agents";
import { DemoCatalog, type OwnAgent } from "./catalog";
import { DemoFiles, type Write } from "./files";
import { randomId } from "./hash";
import { runsFrom } from "./runs";
import { streamPage } from "./page";
import { gitActionAnswer, refusingMethods } from "./refusals";
import { SAMPLE_AGENT_ANSWER, SAMPLE_DIFF, SAMPLE_PLAN, SAMPLE_QUESTIONS, SAMPLE_TEXTS, sampleStatus } from "./sample";
import { titleFrom } from "./title";

const PIECE_MS = 60;
const BACKGROUND_MS = 4000;
const AGENT_REPLY_MS = 800;

export type DemoStreamSummary = Omit<StreamSummary, "waits">;

interface Stream {
  summary: DemoStreamSummary;
  events: EventView[];
}

interface Question {
  id: string;
  text: string;
  choices: string[];
  context: string | null;
  turn: string;
  state: "open" | "answered" | "moved";
}

type Comment = CommentView & { stream: string };

// What another mode starts the backend with, and its hold on the backend's
// recording and events for the turns it plays itself.
export interface DemoSeed {
  streams: { summary: DemoStreamSummary; events: EventView[] }[];
  projects: { id: string; name: string; remote: string | null; streams: number; workspaces: { path: string; lastUsedMs: number; exists: boolean }[] }[];
  comments: (CommentView & { stream: string })[];
}

export interface DemoHooks {
  record: (id: string, fields: Partial<EventView> & { kind: string }) => EventView;
  emit: (message: PageMessage) => void;
  busy: Set<string>;
}

export interface DemoOptions {
  user?: string;
  pieceMs?: number;
  seed?: DemoSeed;
  hooks?: (hooks: DemoHooks) => void;
}

const later = (ms: number) => new Promise<void>((done) => setTimeout(done, ms));
const uuid = () => crypto.randomUUID();
const words = (text: string) => text.trim().split(/\s+/);
const sameQuestion = (text: string) => text.replace(/\s+/g, " ").toLowerCase();

const PERMISSION_OPTIONS = [
  { optionId: "acceptEdits", name: "Yes, and auto-accept edits", kind: "allow_always" },
  { optionId: "default", name: "Yes, and manually approve edits", kind: "allow_once" },
  { optionId: "plan", name: "No, keep planning", kind: "reject_once" },
];

const lastSegment = (path: string) => path.split(/[\\/]/).filter(Boolean).pop() ?? "repository";

// An event as the demo records it; `fields` override any of its parts.
export function demoEvent(author: string, seq: number, fields: Partial<EventView> & { kind: string }): EventView {
  return {
    id: randomId(),
    author,
    device: "browser",
    seq,
    wallMs: Date.now(),
    text: null,
    detail: null,
    turn: null,
    block: null,
    context: null,
    reverted: false,
    withheld: false,
    dropped: false,
    data: null,
    ...fields,
  };
}

// A stream's summary as the demo lists it; `fields` override any of its parts.
export function demoSummary(fields: Partial<DemoStreamSummary> & { id: string }): DemoStreamSummary {
  return {
    title: "",
    project: null,
    repo: null,
    eventCount: 0,
    updatedMs: Date.now(),
    own: true,
    branch: null,
    target: null,
    landed: false,
    landWhenReady: false,
    branchGone: false,
    hidden: false,
    review: null,
    checkout: null,
    lastResultMs: null,
    lastPeerMs: null,
    createdMs: Date.now(),
    continues: null,
    steps: [],
    earlier: false,
    unlinked: [],
    ...fields,
  };
}

// What the other modes build on: plain mode's methods and the state behind them.
export type DemoCore = ReturnType<typeof buildDemo>;
export type DemoStream = Stream;

export function createDemoBackend(options: DemoOptions = {}): Backend {
  return buildDemo(options).methods;
}

export function buildDemo(options: DemoOptions = {}) {
  const user = options.user ?? "you";
  const pieceMs = options.pieceMs ?? PIECE_MS;
  const streams = new Map<string, Stream>();
  const projects = new Map<string, { id: string; name: string; remote: string | null; streams: number; workspaces: { path: string; lastUsedMs: number; exists: boolean }[] }>();
  const listeners = new Set<MessageHandler>();
  const busy = new Set<string>();
  const lastTurn = new Map<string, string>();
  const currentTurn = new Map<string, string>();
  const questions = new Map<string, Question[]>();
  const runs = new Map<string, AgentRunView[]>();
  const permissions = new Map<string, (option: string) => void>();
  const sessions = new Map<string, { agentId: string; model: string }>();
  const comments: Comment[] = [];
  const reviews = new Map<string, { by: string; verdict: string; note: string | null }[]>();
  const intents = new Map<string, { on: boolean; state: string; reason: string | null }>();
  const waits = new Map<string, { stamp: string; waits: WaitView[] }>();
  const catalog = new DemoCatalog();
  const files = new DemoFiles(SAMPLE_TEXTS, SAMPLE_DIFF);
  for (const stream of options.seed?.streams ?? []) streams.set(stream.summary.id, structuredClone(stream));
  for (const project of options.seed?.projects ?? []) projects.set(project.id, structuredClone(project));
  comments.push(...structuredClone(options.seed?.comments ?? []));

  const emit = (message: PageMessage) => {
    for (const listener of [...listeners]) listener(message);
  };
  const changed = (stream: string) => emit({ type: "stream-changed", stream });

  const streamOf = (id: string): Stream => {
    const stream = streams.get(id);
    if (!stream) throw new Error("unknown stream " + id);
    return stream;
  };
  // Every method answers a promise, and a failure is a rejected one.
  const settle = <T>(work: () => T): Promise<T> => {
    try {
      return Promise.resolve(work());
    } catch (error) {
      return Promise.reject(error);
    }
  };

  const record = (id: string, fields: Partial<EventView> & { kind: string }): EventView => {
    const stream = streamOf(id);
    const now = Date.now();
    const event = demoEvent(user, stream.events.length + 1, { wallMs: now, ...fields });
    stream.events.push(event);
    stream.summary.eventCount = stream.events.length;
    stream.summary.updatedMs = now;
    if (event.kind === "turn_end") stream.summary.lastResultMs = now;
    changed(id);
    return event;
  };

  options.hooks?.({ record, emit, busy });

  const titleOf = (id: string) => streamOf(id).summary.title || "Untitled stream";

  // ---- projects and streams ----

  const openWorkspace = (path: string) => {
    const id = "path:" + path;
    let project = projects.get(id);
    if (!project) projects.set(id, (project = { id, name: lastSegment(path), remote: null, streams: 0, workspaces: [] }));
    if (!project.workspaces.some((workspace) => workspace.path === path)) project.workspaces.push({ path, lastUsedMs: Date.now(), exists: true });
    for (const stream of streams.values()) if (stream.summary.project === id) stream.summary.hidden = false;
    return structuredClone(project);
  };

  const projectHolding = (repo: string) =>
    [...projects.values()].find((project) => project.workspaces.some((workspace) => workspace.path === repo))?.id ?? "path:" + repo;

  const createStream = (title: string | null, repo: string | null) => {
    const id = uuid();
    const now = Date.now();
    const project = repo ? projectHolding(repo) : null;
    const summary = demoSummary({ id, title: (title ?? "").trim(), project, repo, updatedMs: now, createdMs: now });
    streams.set(id, { summary, events: [] });
    if (project && projects.has(project)) projects.get(project)!.streams++;
    record(id, { kind: "stream_meta", text: summary.title || "Untitled stream" });
    return summary;
  };

  const summaryOf = (id: string): StreamSummary => {
    const stream = streamOf(id);
    return { ...stream.summary, waits: waitsOf(stream) };
  };

  // Recomputed only when what they depend on changed.
  const waitsOf = (stream: Stream): WaitView[] => {
    const { id, review, landed } = stream.summary;
    const intent = intents.get(id);
    const stamp = [stream.events.length, JSON.stringify(intent ?? null), landed, review].join("|");
    const kept = waits.get(id);
    if (kept?.stamp === stamp) return kept.waits;
    const made: WaitView[] = [];
    if (!stream.summary.own) {
      if (review === "needs_you") made.push({ kind: "review", count: 1, detail: null });
    } else {
      if (!landed && intent?.state === "stuck") made.push({ kind: "landing", count: 1, detail: intent.reason });
      const state = new Map<string, { state: string; at: number }>();
      let lastPrompt = -1;
      stream.events.forEach((event, at) => {
        const data = event.data ?? {};
        if (event.kind === "prompt" && !("check" in data || "request" in data || "requestedBy" in data || "wake" in data || "nudge" in data)) lastPrompt = at;
        if (event.kind !== "agent_question") return;
        const named = (key: string) => ((data[key] as { id: string }[] | undefined) ?? []).map((entry) => entry.id);
        if (data.op === "posted") for (const q of named("questions")) state.set(q, { state: "open", at });
        if (data.op === "answered") for (const q of named("answers")) if (state.has(q)) state.set(q, { state: "answered", at });
        if (data.op === "moved") for (const q of named("questions")) if (state.get(q)?.state === "open") state.set(q, { state: "moved", at });
      });
      const all = [...state.values()];
      const open = all.filter((q) => q.state === "open").length;
      const reply = all.filter((q) => q.state === "moved" && q.at > lastPrompt).length;
      const feedback = stream.events.filter((e) => e.kind === "agent_request" && e.data?.intent === "feedback" && e.data?.state === "pending").length;
      if (open) made.push({ kind: "questions", count: open, detail: null });
      if (reply) made.push({ kind: "reply", count: reply, detail: null });
      if (feedback) made.push({ kind: "feedback", count: feedback, detail: null });
    }
    waits.set(id, { stamp, waits: made });
    return made;
  };

  // ---- the scripted agent ----

  const openRuns = (id: string) => (runs.get(id) ?? []).filter((run) => run.state === "running");

  const moveQuestions = (id: string) => {
    if (busy.has(id) || openRuns(id).length > 0) return;
    const open = (questions.get(id) ?? []).filter((q) => q.state === "open");
    if (open.length === 0) return;
    for (const q of open) q.state = "moved";
    record(id, {
      kind: "agent_question",
      turn: lastTurn.get(id) ?? open[0].turn,
      text: open.map((q) => q.text).join("\n"),
      data: { op: "moved", questions: open.map(({ id: qid, text, choices, context }) => ({ id: qid, text, choices, context })), answers: [] },
    });
  };

  // Questions left open move into the answer once nothing of the agent's runs any more.
  const finishTurn = (id: string, turn: string) => {
    record(id, { kind: "turn_end", text: "end_turn", turn, data: { stopReason: "end_turn", error: null, skipped: [] } });
    if (currentTurn.get(id) === turn) {
      busy.delete(id);
      currentTurn.delete(id);
    }
    moveQuestions(id);
    emit({ type: "turn-finished", outcome: { stream: id, turn, stopReason: "end_turn", error: null, changedFiles: 0, skipped: [] } });
  };

  const planPermission = async (id: string, turn: string, text: string): Promise<string> => {
    const plan = text.trim().replace(/^plan\b/i, "").trim() || SAMPLE_PLAN;
    const callId = "call-plan";
    const title = "Ready to code?";
    record(id, { kind: "tool_call", text: title, detail: "switch_mode", turn, data: { callId, title, kind: "switch_mode", toolName: "ExitPlanMode", plan, input: null } });
    const request = uuid();
    const chosen = await new Promise<string>((resolve) => {
      permissions.set(request, resolve);
      emit({ type: "permission-request", request: { id: request, stream: id, turn, callId, title, toolKind: "switch_mode", options: PERMISSION_OPTIONS, plan } });
    });
    permissions.delete(request);
    emit({ type: "permission-closed", id: request });
    const option = PERMISSION_OPTIONS.find((offered) => offered.optionId === chosen);
    const decision = option?.kind ?? "cancelled";
    record(id, { kind: "permission", text: title, detail: decision + " by " + user, turn, data: { callId, decision, by: user, choice: option?.name ?? null } });
    return "plan: " + (option ? option.optionId : "cancelled");
  };

  const backgroundAgents = (id: string, turn: string, ms: number) => {
    const call = "agent:" + turn;
    const task = "Find the gauges the dock draws";
    record(id, { kind: "tool_call", text: "Explore", detail: "think", turn, data: { callId: call, title: "Explore", kind: "think", toolName: "Agent", input: { description: task } } });
    const now = Date.now();
    const run: AgentRunView = { kind: "agent", name: "Explore", task, state: "running", startedMs: now, endedMs: null, doing: "Read src/gauges.rs", steps: 1, heardMs: now, model: null, agents: null, agentsDone: null, progressUnread: false, call, event: null, turn, turnPrompt: null, result: null };
    runs.set(id, [run, ...(runs.get(id) ?? [])]);
    setTimeout(() => {
      if (!streams.has(id)) return;
      const next = uuid();
      lastTurn.set(id, next);
      record(id, { kind: "turn_start", text: "echo agent", turn: next });
      run.state = "completed";
      run.endedMs = run.heardMs = Date.now();
      record(id, { kind: "tool_result", text: "completed", detail: "Found three gauges.", turn: next, data: { callId: call, status: "completed", output: "Found three gauges.", toolName: "Agent" } });
      record(id, { kind: "agent_message", text: "The agents are done: three gauges.", turn: next, block: 0 });
      finishTurn(id, next);
    }, ms);
    return "The agents carry on in the background.";
  };

  const backgroundWorkflow = (id: string, turn: string, ms: number) => {
    const call = "workflow:" + turn;
    const task = "Survey the harbour's gauges";
    const now = Date.now();
    record(id, { kind: "tool_call", text: "Workflow", detail: "other", turn, data: { callId: call, toolName: "Workflow", input: { script: 'export const meta = { name: "harbour-survey" };' } } });
    record(id, { kind: "tool_result", text: "completed", turn, data: { callId: call, status: "completed", toolName: "Workflow", output: `Workflow launched in background. Task ID: w${now}\nSummary: ${task}` } });
    const run: AgentRunView = { kind: "workflow", name: "harbour-survey", task, state: "running", startedMs: now, endedMs: null, doing: null, steps: 0, heardMs: now, model: null, agents: 0, agentsDone: 0, progressUnread: true, call, event: null, turn, turnPrompt: null, result: null };
    runs.set(id, [run, ...(runs.get(id) ?? [])]);
    setTimeout(() => {
      run.state = "completed";
      run.endedMs = Date.now();
      run.progressUnread = false;
      if (streams.has(id)) moveQuestions(id);
    }, ms);
    return "The workflow carries on in the background.";
  };

  const postQuestions = async (id: string, turn: string, ms: number) => {
    const known = questions.get(id) ?? [];
    const open = new Set(known.filter((q) => q.state === "open").map((q) => sameQuestion(q.text)));
    const posted: Question[] = SAMPLE_QUESTIONS.filter((q) => !open.has(sameQuestion(q.text))).map((q) => ({
      ...q,
      id: "q" + uuid().slice(0, 8),
      turn,
      state: "open",
    }));
    if (posted.length > 0) {
      questions.set(id, [...known, ...posted]);
      record(id, {
        kind: "agent_question",
        turn,
        text: posted.map((q) => q.text).join("\n"),
        data: { op: "posted", questions: posted.map(({ id: qid, text, choices, context }) => ({ id: qid, text, choices, context })), answers: [] },
      });
      emit({ type: "notices", notices: [{ stream: id, kind: "agent", title: `Your agent asks ${posted.length} questions: ${titleOf(id)}`, body: posted[0].text }] });
    }
    await later(ms);
    return "Done with what did not need the answers.";
  };

  const answerFor = (id: string, turn: string, text: string): Promise<string> | string => {
    const [first = "", second] = words(text);
    const ms = second !== undefined && /^\d+$/.test(second) ? Number(second) : BACKGROUND_MS;
    switch (first.toLowerCase()) {
      case "plan":
        return planPermission(id, turn, text);
      case "agents":
        return backgroundAgents(id, turn, ms);
      case "workflow":
        return backgroundWorkflow(id, turn, ms);
      case "questions":
        return postQuestions(id, turn, ms);
      default:
        return "You said: " + text;
    }
  };

  const playTurn = async (id: string, text: string) => {
    const stream = streamOf(id);
    const turn = uuid();
    busy.add(id);
    currentTurn.set(id, turn);
    lastTurn.set(id, turn);
    if (!stream.summary.title) stream.summary.title = titleFrom(text);
    record(id, { kind: "turn_start", text: "echo agent", turn });
    record(id, { kind: "prompt", text, turn });
    const answer = await answerFor(id, turn, text);
    for (const piece of answer.split(/(?<= )/)) {
      emit({ type: "agent-delta", delta: { stream: id, turn, block: 0, kind: "message", text: piece } });
      await later(pieceMs);
    }
    if (!streams.has(id)) return;
    record(id, { kind: "agent_message", text: answer, turn, block: 0 });
    finishTurn(id, turn);
    emit({ type: "notices", notices: [{ stream: id, kind: "agent", title: "Your agent finished: " + titleOf(id), body: answer }] });
  };

  const promptAgent = (id: string, prompt: string, attachments: { name: string }[] = []) =>
    settle(() => {
      streamOf(id);
      const text = attachments.length ? prompt + " [attached: " + attachments.map((a) => a.name).join(", ") + "]" : prompt;
      void playTurn(id, text);
    });

  const answerQuestions = (id: string, answers: { id: string; answer: string }[]) =>
    settle(() => {
      const known = questions.get(id) ?? [];
      const counted = answers
        .map((given) => ({ given, question: known.find((q) => q.id === given.id && q.state !== "answered") }))
        .filter((entry): entry is { given: { id: string; answer: string }; question: Question } => !!entry.question && entry.given.answer.trim() !== "");
      if (counted.length === 0) throw new Error("there is no open question to answer");
      for (const { question } of counted) question.state = "answered";
      const answered = counted.map(({ given, question }) => ({ id: question.id, question: question.text, answer: given.answer.trim() }));
      record(id, {
        kind: "agent_question",
        turn: counted[0].question.turn,
        text: answered.map((a) => a.question + ": " + a.answer).join("\n"),
        data: { op: "answered", questions: [], answers: answered },
      });
      const message =
        "My answers to the questions you posted:\n\n" + answered.map((a) => `Q (${a.id}): ${a.question}\nA: ${a.answer}`).join("\n\n");
      const running = currentTurn.get(id);
      if (running) {
        record(id, { kind: "prompt", text: message, turn: running, data: { steered: true } });
        return "steered";
      }
      void playTurn(id, message);
      return "started";
    });

  const activity = (id: string) => {
    streamOf(id);
    const running = openRuns(id);
    const all = runs.get(id) ?? [];
    const idle = { detail: null, sinceMs: null, heardMs: null, log: null, tail: [], wakeMs: null, agents: all };
    if (!busy.has(id) && running.length > 0) {
      return {
        ...idle,
        state: "background",
        detail: running.length === 1 ? "1 agent working" : running.length + " agents working",
        sinceMs: Math.min(...running.map((run) => run.startedMs)),
      };
    }
    return { ...idle, state: busy.has(id) ? "working" : "idle" };
  };

  // ---- the echo session ----

  const session = (id: string) => {
    streamOf(id);
    const kept = sessions.get(id) ?? { agentId: "echo", model: "echo" };
    sessions.set(id, kept);
    return {
      stream: id,
      session: "echo-" + id,
      agent: "echo agent",
      acceptsImages: true,
      acceptsFiles: true,
      started: true,
      agentId: kept.agentId,
      agents: catalog.choices(),
      usage: { contextUsed: 0, contextSize: 200000, cost: 0, currency: "USD", rateLimit: null },
      config: [
        {
          id: "model",
          name: "Model",
          description: null,
          category: "model",
          type: "select",
          current: kept.model,
          choices: [
            { value: "echo", name: "Echo" },
            { value: "shout", name: "Shout" },
          ],
        },
      ],
    };
  };
  const sessionChanged = (id: string) => {
    const view = session(id);
    emit({ type: "session-changed", session: view });
    return view;
  };

  // ---- turns undone and detours ----

  const undoable = (id: string) =>
    [...streamOf(id).events].reverse().find((event) => event.kind === "turn_end" && !event.reverted)?.turn ?? null;

  const fold = (id: string, turns: string[], lesson: string | null) => {
    const stream = streamOf(id);
    const detourId = "detour-" + stream.events.length;
    record(id, {
      kind: "detour",
      text: turns.length === 1 ? "Folded a turn as a detour" : "Folded " + turns.length + " turns as a detour",
      detail: lesson?.trim() || "The first way did not work; the next turn found what did.",
      data: { detourId, op: "fold", turns, by: user },
    });
    return detourId;
  };
  const detourTurns = (id: string, detour: string): string[] => {
    const found = [...streamOf(id).events].reverse().find((event) => event.kind === "detour" && event.data?.detourId === detour && event.data?.op === "fold");
    return (found?.data?.turns as string[] | undefined) ?? [];
  };

  // ---- comments and the review status ----

  const commentView = ({ stream: _, ...view }: Comment) => ({ ...view });
  const addComment = (id: string, anchor: CommentView["anchor"], body: string, parent: string | null, by = user, agent = false, askedBy: string | null = null) => {
    streamOf(id);
    if (!body.trim()) throw new Error("message is empty");
    const made: Comment = { id: uuid(), stream: id, author: by, body: body.trim(), anchor, createdMs: Date.now(), edited: false, resolvedBy: null, parent, agent, askedBy };
    comments.push(made);
    return commentView(made);
  };
  const commentOf = (id: string) => {
    const found = comments.find((comment) => comment.id === id);
    if (!found) throw new Error("no comment " + id);
    return found;
  };

  const finished = (id: string) => streamOf(id).events.some((event) => event.kind === "turn_end");
  const reviewStatus = (id: string) => {
    const stream = streamOf(id);
    const intent = intents.get(id) ?? null;
    if (!finished(id)) return { stream: id, head: null, reviews: [], openComments: 0, checks: [], gates: [{ id: "branch", label: "Commits to review", state: "waiting", detail: null }], needed: 1, landIntent: intent };
    const given = reviews.get(id) ?? [];
    const approvers = given.filter((r) => r.verdict === "approve").map((r) => r.by);
    const askers = given.filter((r) => r.verdict === "request_changes").map((r) => r.by);
    const open = comments.filter((c) => c.stream === id && !c.resolvedBy && !c.parent).length;
    const summary = "Queued behind two builds.";
    return {
      stream: id,
      head: { branch: stream.summary.branch ?? "feature", target: "origin/main", policy: false, personalPolicy: false },
      reviews: given,
      openComments: open,
      checks: [{ id: "build", state: "pending", summary, recheckMs: Date.now() + 10 * 60_000 }],
      gates: [
        approvers.length ? { id: "approvals", label: "1 approval", state: "pass", detail: "1 of 1: " + approvers.join(", ") } : { id: "approvals", label: "1 approval", state: "waiting", detail: "none yet" },
        askers.length
          ? { id: "changes", label: "No changes requested", state: "fail", detail: "Requested by " + askers.join(", ") + "." }
          : { id: "changes", label: "No changes requested", state: "pass", detail: null },
        open
          ? { id: "comments", label: "Comments resolved", state: "waiting", detail: open === 1 ? "1 open comment." : open + " open comments." }
          : { id: "comments", label: "Comments resolved", state: "pass", detail: null },
        { id: "check:build", label: "Check: build", state: "waiting", detail: summary },
      ],
      needed: 1,
      landIntent: intent,
    };
  };

  // ---- steps ----

  const continueAs = (from: string, title: string | null, summary: string | null) => {
    const earlier = streamOf(from).summary;
    const made = createStream(title, earlier.repo);
    const next = streamOf(made.id).summary;
    next.branch = earlier.branch;
    next.target = earlier.target;
    next.continues = from;
    const steps = [...(earlier.steps.length ? earlier.steps : [from]), made.id];
    for (const step of steps) {
      const known = streamOf(step).summary;
      known.steps = steps;
      known.earlier = step !== made.id;
      changed(step);
    }
    if (summary) record(made.id, { kind: "stream_origin", text: earlier.title, data: { fromStream: from } });
    return summaryOf(made.id);
  };

  const dummy = <T>(value: T) => () => Promise.resolve(structuredClone(value));

  const methods = {
    kind: "memory",
    subscribe(listener: MessageHandler) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    ...refusingMethods(),

    listStreams: () => settle(() => [...streams.keys()].map(summaryOf).sort((a, b) => b.updatedMs - a.updatedMs)),
    listProjects: () => settle(() => [...projects.values()].map((project) => structuredClone(project))),
    pickFolder: dummy(null),
    clipboardFiles: dummy([]),
    openWorkspace: (path: string) => settle(() => openWorkspace(path)),
    startProject: (path: string) => settle(() => ({ project: openWorkspace(path), leftOut: [] })),
    newFiles: (_root: string, folder: string) => settle(() => [folder + "README.md", folder + "src/main.rs"]),
    ignorePreview: (_root: string, patterns: string[]) => settle(() => patterns.map(() => [1, 0])),
    addIgnores: (root: string) => settle(() => root + "/.gitignore"),
    forgetWorkspace: (path: string) =>
      settle(() => {
        for (const project of projects.values()) {
          project.workspaces = project.workspaces.filter((workspace) => workspace.path !== path);
          if (project.workspaces.length === 0) projects.delete(project.id);
        }
      }),
    forgetProject: (id: string) =>
      settle(() => {
        projects.delete(id);
        for (const stream of streams.values()) if (stream.summary.project === id) stream.summary.hidden = true;
      }),
    createStream: (title: string | null, repo: string | null) => settle(() => summaryOf(createStream(title, repo ?? null).id)),
    renameStream: (id: string, title: string) => settle(() => void ((streamOf(id).summary.title = title.trim()), changed(id))),
    moveStream: (id: string, workspace: string) =>
      settle(() => {
        const summary = streamOf(id).summary;
        summary.repo = workspace;
        summary.project = projectHolding(workspace);
        changed(id);
      }),
    setHidden: (id: string, hidden: boolean) => settle(() => void ((streamOf(id).summary.hidden = hidden), changed(id))),
    streamRemoval: (id: string) => settle(() => (streamOf(id), { stream: id, onServer: false, shared: false, unsynced: 0, withheld: 0, branchGone: false })),
    removeStream: (id: string) =>
      settle(() => {
        streamOf(id);
        streams.delete(id);
        changed(id);
        return { stream: id, onServer: false, shared: false, unsynced: 0, withheld: 0, branchGone: false };
      }),
    startStream: (workspace: string, title: string | null) => settle(() => summaryOf(createStream(title, workspace).id)),
    startStreamInCheckout: (project: string, path: string, title: string | null) =>
      settle(() => {
        const made = streamOf(createStream(title, path).id).summary;
        made.project = project;
        made.checkout = path;
        return summaryOf(made.id);
      }),
    startStreamInFolder: (path: string, title: string | null, branch: string | null) =>
      settle(() => {
        openWorkspace(path);
        const made = streamOf(createStream(title, path).id).summary;
        if (branch) {
          made.branch = branch;
          made.target = "origin/main";
        }
        return { stream: summaryOf(made.id), leftOut: [] };
      }),
    streamEvents: (id: string) => settle(() => structuredClone(streamOf(id).events)),
    streamPage: (id: string, query?: Partial<PageQuery>) => settle(() => structuredClone(streamPage(streamOf(id).events, query))),
    postChat: (id: string, body: string) =>
      settle(() => {
        streamOf(id);
        if (!body.trim()) throw new Error("message is empty");
        record(id, { kind: "chat", text: body.trim() });
      }),

    promptAgent,
    followUp: (id: string, text: string, attachments: { name: string }[] = []) => promptAgent(id, text, attachments).then(() => "started"),
    answerQuestions,
    cancelTurn: (id: string) => settle(() => void streamOf(id)),
    dropQueued: (id: string) => settle(() => void streamOf(id)),
    queuedMessages: (id: string) => settle(() => (streamOf(id), [])),
    answerPermission: (id: string, option: string) => settle(() => void permissions.get(id)?.(option)),
    isBusy: (id: string) => settle(() => (streamOf(id), busy.has(id))),
    agentActivity: (id: string) => settle(() => activity(id)),
    streamAgents: (id: string) => settle(() => runsFrom(streamOf(id).events, runs.get(id))),

    agentSession: (id: string) => settle(() => session(id)),
    sessionPreview: (id: string) => settle(() => session(id)),
    setAgent: (id: string, agent: string) =>
      settle(() => {
        session(id);
        sessions.get(id)!.agentId = agent;
        return sessionChanged(id);
      }),
    setAgentOption: (id: string, option: string, value: unknown) =>
      settle(() => {
        session(id);
        if (option === "model") sessions.get(id)!.model = String(value);
        return sessionChanged(id);
      }),

    agentRegistry: () => settle(() => catalog.registry()),
    addedAgents: () => settle(() => catalog.addedAgents()),
    addAgent: (id: string) => settle(() => catalog.add(id)),
    addOwnAgent: (agent: OwnAgent) => settle(() => catalog.addOwn(agent)),
    removeAgent: (id: string) => settle(() => catalog.remove(id)),
    tryAgent: (id: string, agent: OwnAgent | null) => settle(() => catalog.tryAgent(id, agent)),

    undoTurn: (id: string) =>
      settle(() => {
        const turn = undoable(id);
        if (!turn) throw new Error("there is no finished turn to undo");
        for (const event of streamOf(id).events) if (event.turn === turn) event.reverted = true;
        record(id, { kind: "turn_reverted", text: "Turn undone", turn });
        return { turn, restored: [], kept: [] };
      }),
    undoableTurn: (id: string) => settle(() => undoable(id)),
    foldTurns: (id: string, turns: string[], lesson: string | null) => settle(() => fold(id, turns, lesson)),
    relabelDetour: (id: string, detour: string, lesson: string) => settle(() => fold(id, detourTurns(id, detour), lesson)),
    unfoldDetour: (id: string, detour: string) =>
      settle(() => {
        record(id, { kind: "detour", text: "Unfolded a detour", data: { detourId: detour, op: "unfold", turns: detourTurns(id, detour), by: user } });
      }),
    redoDetour: (id: string, detour: string) =>
      settle(() => {
        const turns = detourTurns(id, detour);
        const events = streamOf(id).events;
        for (const event of events) if (event.turn && turns.includes(event.turn)) event.reverted = true;
        for (const turn of [...turns].reverse()) record(id, { kind: "turn_reverted", text: "Turn undone", turn });
        const prompt = events.find((event) => event.kind === "prompt" && event.turn === turns[0])?.text ?? "";
        const redo = "redo-" + events.length;
        record(id, { kind: "prompt", text: prompt, turn: redo, data: { redoOf: detour } });
        record(id, { kind: "turn_end", text: "end_turn", turn: redo, data: { stopReason: "end_turn", error: null, skipped: [] } });
        return redo;
      }),
    explainChange: (id: string, target: string, text: string) =>
      settle(() => {
        streamOf(id);
        const hunks: { hunk: number; lines: string[] }[] = [];
        for (const line of text.split("\n")) {
          const opens = /^Hunk (\d+):/.exec(line);
          if (opens) hunks.push({ hunk: Number(opens[1]), lines: [] });
          else if (/^[+-]\d+/.test(line) && hunks.length) hunks[hunks.length - 1].lines.push(/^[+-]\d+/.exec(line)![0]);
        }
        const answer = JSON.stringify(
          hunks.map(({ hunk, lines }) => ({
            hunk,
            why: "The turn asked for this change.",
            groups: lines.length ? [{ from: lines[0], to: lines[lines.length - 1], why: "It does what the turn asked." }] : [],
          })),
        );
        record(id, { kind: "annotation", text: answer, detail: target });
        return answer;
      }),
    compressStream: (id: string) =>
      settle(() => {
        record(id, { kind: "context_summary", text: "Context compressed" });
        return "(summary of the stream so far)";
      }),
    nextStep: (id: string, title: string | null, summary: string | null) => settle(() => continueAs(id, title, summary)),
    takeBranch: (id: string) =>
      settle(() => {
        const steps = streamOf(id).summary.steps;
        for (const step of steps) {
          streamOf(step).summary.earlier = step !== id;
          changed(step);
        }
      }),
    joinSteps: (earlier: string, next: string) =>
      settle(() => {
        const steps = [...new Set([...(streamOf(earlier).summary.steps.length ? streamOf(earlier).summary.steps : [earlier]), next])];
        for (const step of steps) {
          const known = streamOf(step).summary;
          known.steps = steps;
          known.earlier = step !== next;
          changed(step);
        }
      }),
    newStreamFrom: (id: string, workspace: string | null) =>
      settle(() => {
        const from = streamOf(id).summary;
        const made = createStream(from.title, workspace ?? from.repo);
        record(made.id, { kind: "stream_origin", text: from.title, data: { fromStream: id } });
        return summaryOf(made.id);
      }),
    localUser: () => Promise.resolve(user),

    listComments: (id: string) => settle(() => (streamOf(id), comments.filter((c) => c.stream === id).map(commentView))),
    addComment: (id: string, anchor: CommentView["anchor"], body: string) => settle(() => addComment(id, anchor, body, null)),
    editComment: (id: string, comment: string, body: string) =>
      settle(() => {
        streamOf(id);
        const found = commentOf(comment);
        found.body = body.trim();
        found.edited = true;
        return commentView(found);
      }),
    deleteComment: (id: string, comment: string) =>
      settle(() => {
        streamOf(id);
        commentOf(comment);
        comments.splice(comments.findIndex((c) => c.id === comment), 1);
      }),
    resolveComment: (id: string, comment: string, resolved: boolean) =>
      settle(() => {
        commentOf(comment).resolvedBy = resolved ? user : null;
        changed(id);
      }),
    replyComment: (id: string, parent: string, body: string) =>
      settle(() => {
        const thread = commentOf(parent);
        const reply = addComment(id, thread.anchor, body, thread.parent ?? thread.id);
        changed(id);
        return reply;
      }),
    askAboutComment: (id: string, comment: string, text: string) =>
      settle(() => {
        const thread = commentOf(comment);
        const root = thread.parent ?? thread.id;
        const asked = text.trim() ? addComment(id, thread.anchor, text, root) : null;
        setTimeout(() => {
          if (!streams.has(id)) return;
          addComment(id, thread.anchor, SAMPLE_AGENT_ANSWER, root, "agent", true, user);
          changed(id);
        }, AGENT_REPLY_MS);
        return asked;
      }),

    reviewStatus: (id: string) => settle(() => reviewStatus(id)),
    review: (id: string, verdict: string, note: string | null) =>
      settle(() => {
        const kept = (reviews.get(id) ?? []).filter((r) => r.by !== user);
        if (verdict !== "revoke") kept.push({ by: user, verdict, note: note ?? null });
        reviews.set(id, kept);
        changed(id);
      }),
    landPlan: (id: string) =>
      settle(() => ({ stream: id, blockers: reviewStatus(id).gates.filter((gate) => gate.state !== "pass"), target: "origin/main" })),
    landWhenReady: (id: string, on: boolean) =>
      settle(() => {
        const summary = streamOf(id).summary;
        if (on) intents.set(id, { on: true, state: "waiting", reason: null });
        else intents.delete(id);
        summary.landWhenReady = on;
        changed(id);
        return intents.get(id) ?? null;
      }),
    queueListing: dummy({ entries: [] }),
    leaveQueue: dummy({ entries: [] }),

    workspaceStatus: (workspace: string) => settle(() => sampleStatus(workspace)),
    workspaceState: (workspace: string) => settle(() => ({ workspace, branch: "main", target: null, stream: null })),
    workspaceDiff: () => settle(() => files.workspaceDiff()),
    gitAction: (_workspace: string, action: string) => settle(() => gitActionAnswer(action)),
    history: dummy({ commits: [], more: false }),
    branchCommits: dummy({ target: null, commits: [] }),
    streamDiff: dummy({ from: "", to: "", files: [], note: null, submodules: [] }),
    streamSubmoduleBranches: dummy([]),
    streamArchitecture: dummy(null),
    streamArchitectureCode: dummy(null),
    streamArchitectureInside: dummy(null),
    streamArchitectureFile: dummy(null),
    checkoutArchitecture: dummy(null),
    checkoutArchitectureCode: dummy(null),
    checkoutArchitectureInside: dummy(null),
    checkoutArchitectureFile: dummy(null),
    languages: dummy({ languages: [], modules: [] }),
    languagePacks: dummy([]),

    fileText: (_where: unknown, _submodule: string | null, blob: string) => settle(() => files.fileText(blob)),
    fileBytes: (_where: unknown, _submodule: string | null, blob: string, offset: number, length: number) => settle(() => files.fileBytes(blob, offset, length)),
    fileChange: (_where: unknown, _submodule: string | null, old: string, next: string, from: number) => settle(() => files.fileChange(old, next, from)),
    diskFile: (_where: unknown, path: string) => settle(() => files.diskFile(path)),
    saveEdits: (_where: unknown, writes: Write[]) => settle(() => files.saveEdits(writes)),
    usesOutside: (_where: unknown, name: string, except: string[] = []) => settle(() => files.usesOutside(name, except)),

    personalPolicy: (id: string) => settle(() => (streamOf(id).summary.own ? { exists: false, skills: [], ignored: false } : null)),
    removePersonalPolicy: (id: string) => settle(() => void streamOf(id)),
    projectSource: (id: string) => settle(() => (streamOf(id), { remote: null, suggested: "/home/" + user + "/projects/" + lastSegment(streamOf(id).summary.repo ?? "project") })),
    checkoutPlace: (project: string) => settle(() => ({ suggested: "/home/" + user + "/projects/" + lastSegment(project), projectsDir: "/home/" + user + "/projects", remote: null })),
    setProjectsDir: () => Promise.resolve(),
    postRequest: (id: string, intent: string, text: string) =>
      settle(() => {
        record(id, { kind: "agent_request", text, detail: intent, data: { requestId: uuid(), intent, state: "pending", turn: null } });
      }),
    syncStatus: dummy({ state: "local" }),
    currentAccount: dummy(null),
    signOut: () => Promise.resolve(),
    findPeople: dummy({ accounts: [], total: 0 }),
    sharePreview: dummy([]),
    browseStreams: dummy({ streams: [], total: 0, more: false }),
    remoteStreams: dummy([]),
    showNotice: (title: string, body: string) =>
      settle(() => {
        if (typeof Notification !== "undefined" && Notification.permission === "granted") new Notification(title, { body });
      }),
    openUrl: (url: string) =>
      settle(() => {
        // Only web addresses, and the page opened gets no handle back to this one.
        if (/^https?:\/\//i.test(url)) window.open(url, "_blank", "noopener,noreferrer");
      }),
  } satisfies Backend;
  return { methods, user, streams, projects, busy, runs, intents, reviews, files, emit, changed, record, streamOf, summaryOf, settle, session, activity };
}
