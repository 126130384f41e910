// The agent's questions to the author, folded from the stream's agent_question
// events: posted, answered, or moved into the agent's final answer.

import type { StreamEvent } from "./turns";

export interface QuestionState {
  id: string;
  text: string;
  choices: string[];
  context: string | null;
  turn: string | null;
  postedMs: number;
  state: "open" | "answered" | "moved";
  answer: string | null;
}

interface Asked {
  id: string;
  text: string;
  choices: string[];
  context: string | null;
}

const isText = (value: unknown): value is string => typeof value === "string";
const entries = (value: unknown): Record<string, unknown>[] =>
  Array.isArray(value) ? value.filter((entry): entry is Record<string, unknown> => typeof entry === "object" && entry !== null) : [];

function asked(value: unknown): Asked[] {
  return entries(value)
    .filter((entry) => isText(entry.id) && isText(entry.text))
    .map((entry) => ({
      id: entry.id as string,
      text: entry.text as string,
      choices: Array.isArray(entry.choices) ? entry.choices.filter(isText) : [],
      context: isText(entry.context) ? entry.context : null,
    }));
}

// In the order of each question's first posting.
export function questionStates(events: readonly StreamEvent[]): QuestionState[] {
  const byId = new Map<string, QuestionState>();
  for (const event of events) {
    if (event.kind !== "agent_question") continue;
    const data = event.data ?? {};
    if (data.op === "posted") {
      for (const question of asked(data.questions)) {
        // A map keeps the place of the first insertion when a key is set again.
        byId.set(question.id, { ...question, turn: event.turn ?? null, postedMs: event.wallMs, state: "open", answer: null });
      }
    } else if (data.op === "answered") {
      for (const entry of entries(data.answers)) {
        if (!isText(entry.id) || !isText(entry.answer)) continue;
        const question = byId.get(entry.id);
        if (question) byId.set(entry.id, { ...question, state: "answered", answer: entry.answer });
      }
    } else if (data.op === "moved") {
      for (const { id } of asked(data.questions)) {
        const question = byId.get(id);
        if (question?.state === "open") byId.set(id, { ...question, state: "moved" });
      }
    }
  }
  return [...byId.values()];
}

export function openQuestions(events: readonly StreamEvent[]): QuestionState[] {
  return questionStates(events).filter((question) => question.state === "open");
}
