// What the transcript needs to know about the whole stream before it groups the
// page's events: threads, detours, wake runs, checks and the open turn.

import type { ActivityView, EventView } from "../../model/types";
import { questionStates, type QuestionState } from "../questions";
import { detourByTurn, detoursOf, isTailDetour, wakeRuns, type DetourGroup, type WakeRun } from "../turns";
import { dataOf, textOf } from "./text";

export interface TranscriptFacts {
  // Turns in which the agent answers a request about a comment; their answer shows in the thread.
  answeringTurns: Set<string>;
  // Comment ids the agent is answering now.
  answering: Set<string>;
  replies: Map<string, EventView[]>;
  shown: EventView[];
  filesByTurn: Map<string, string[]>;
  turnStarts: Map<string, EventView>;
  detours: DetourGroup[];
  folded: Map<string, DetourGroup>;
  tails: Set<string>;
  checkTurns: Set<string>;
  finished: Set<string>;
  wakes: Map<string, WakeRun>;
  quiet: Map<string, string>;
  lastTurnEnd: string | null;
  inherited: EventView[];
  openTurn: string | null;
  questions: Map<string, QuestionState>;
  title: string | null;
  // Each turn's first prompt.
  promptOf: Map<string, string>;
  backgroundHere: boolean;
  // The watcher's word of commits on the target that another entry already tells.
  toldLandings: Set<string>;
}

export interface FactsInput {
  earlier: readonly EventView[];
  events: readonly EventView[];
  busy: boolean;
  background: ActivityView | null;
}

export function transcriptFacts({ earlier, events, busy, background }: FactsInput): TranscriptFacts {
  const all = earlier.length === 0 ? events : [...earlier, ...events];

  const requestComment = new Map<string, string>();
  const answering = new Set<string>();
  for (const event of all) {
    if (event.kind !== "agent_request") continue;
    const data = dataOf(event);
    const comment = textOf(data.comment);
    const request = textOf(data.requestId);
    if (comment === null || request === null) continue;
    requestComment.set(request, comment);
    if (data.state === "pending") answering.add(comment);
  }

  const answeringTurns = new Set<string>();
  const replies = new Map<string, EventView[]>();
  const filesByTurn = new Map<string, string[]>();
  const turnStarts = new Map<string, EventView>();
  const checkTurns = new Set<string>();
  const ended = new Set<string>();
  const endedKept = new Set<string>();
  const inherited: EventView[] = [];
  const promptOf = new Map<string, string>();
  let title: string | null = null;

  for (const event of earlier) {
    if (event.kind === "stream_meta" && event.text) title = event.text;
  }
  for (const event of all) {
    const data = dataOf(event);
    const turn = event.turn ?? null;
    switch (event.kind) {
      case "prompt": {
        if (!turn) break;
        const request = textOf(data.request);
        if (request !== null && requestComment.has(request)) answeringTurns.add(turn);
        if (data.check) checkTurns.add(turn);
        if (!promptOf.has(turn)) promptOf.set(turn, event.text ?? "");
        break;
      }
      case "comment": {
        const parent = textOf(data.parent);
        if (parent === null) break;
        const thread = replies.get(parent);
        if (thread) thread.push(event);
        else replies.set(parent, [event]);
        break;
      }
      case "file_change":
        if (turn && !event.reverted) {
          const files = filesByTurn.get(turn);
          if (files) files.push(event.text ?? "");
          else filesByTurn.set(turn, [event.text ?? ""]);
        }
        break;
      case "turn_start":
        if (turn && !turnStarts.has(turn)) turnStarts.set(turn, event);
        break;
      case "turn_end":
        if (!turn) break;
        ended.add(turn);
        if (!event.reverted) endedKept.add(turn);
        break;
      case "commit_observed":
        if (data.relation === "inherited") inherited.push(event);
        break;
    }
  }

  const shown = events.filter((event) => {
    if (event.turn && answeringTurns.has(event.turn)) return false;
    const data = dataOf(event);
    if (event.kind === "comment" && textOf(data.parent) !== null) return false;
    return !(event.kind === "agent_request" && textOf(data.comment) !== null);
  });

  const detours = detoursOf(all);
  const folded = detourByTurn(detours);
  const tails = new Set(detours.filter((detour) => isTailDetour(all, detour)).map((detour) => detour.id));
  const finished = new Set([...endedKept].filter((turn) => !folded.has(turn) && !checkTurns.has(turn)));
  const { runs: wakes, quiet } = wakeRuns(all, (turn) => finished.has(turn));

  let lastTurnEnd: string | null = null;
  for (let at = all.length - 1; at >= 0; at--) {
    const event = all[at];
    if (event.kind === "turn_end" && !event.reverted && !(event.turn && quiet.has(event.turn))) {
      lastTurnEnd = event.id;
      break;
    }
  }

  let openTurn: string | null = null;
  if (busy) {
    for (const turn of turnStarts.keys()) if (!ended.has(turn)) openTurn = turn;
  }

  return {
    answeringTurns,
    answering,
    replies,
    shown,
    filesByTurn,
    turnStarts,
    detours,
    folded,
    tails,
    checkTurns,
    finished,
    wakes,
    quiet,
    lastTurnEnd,
    inherited,
    openTurn,
    questions: new Map(questionStates(all).map((question) => [question.id, question])),
    title,
    promptOf,
    backgroundHere: !busy && background?.state === "background" && background.turn !== null && finished.has(background.turn),
    toldLandings: toldLandings(all),
  };
}

// Between the commits one look of the watcher saw land, only a rewrite or a new
// head is recorded.
const withinLanding = new Set(["branch_head", "rewrite"]);

// One landing, one entry. The commits one look saw reach the target are told by
// the last of them, the branch's head then; by none when the program's or the
// queue's own entry of the landing names one of them.
function toldLandings(all: readonly EventView[]): Set<string> {
  const named = new Set<string>();
  for (const event of all) {
    const data = dataOf(event);
    if ((event.kind === "land_intent" && data.state === "landed") || event.kind === "landed") named.add(textOf(data.sha) ?? "");
  }
  const told = new Set<string>();
  let run: EventView[] = [];
  const close = () => {
    const landed = run.some((event) => named.has(textOf(dataOf(event).sha) ?? ""));
    for (const event of landed ? run : run.slice(0, -1)) told.add(event.id);
    run = [];
  };
  for (const event of all) {
    const data = dataOf(event);
    if (event.kind === "commit_observed" && data.relation === "merged" && !data.submodule) run.push(event);
    else if (!withinLanding.has(event.kind)) close();
  }
  close();
  return told;
}
