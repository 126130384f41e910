import { describe, expect, it } from "vitest";

import { openQuestions, questionStates } from "./questions";
import type { StreamEvent } from "./turns";

let next = 0;
const asked = (op: string, data: Record<string, unknown>, turn = "t1"): StreamEvent => ({
  id: `q${next++}`,
  kind: "agent_question",
  turn,
  wallMs: 100 + next,
  data: { op, ...data },
});
const q = (id: string, text = `question ${id}`, more: Record<string, unknown> = {}) => ({ id, text, ...more });

describe("questionStates", () => {
  it("folds posted, answered and moved questions in the order of their first posting", () => {
    const events: StreamEvent[] = [
      asked("posted", { questions: [q("a", "Which db?", { choices: ["pg", 3, "sqlite"], context: "for tests" }), q("b"), q("c")] }),
      { id: "x", kind: "agent_message", wallMs: 1, data: { op: "posted", questions: [q("z")] } },
      asked("answered", { answers: [{ id: "b", answer: "yes" }, { id: "nope", answer: "?" }] }),
      asked("moved", { questions: [q("b"), q("c")] }),
      asked("posted", { questions: [q("a", "Which database?")] }, "t2"),
    ];
    const states = questionStates(events);
    expect(states.map((s) => [s.id, s.state, s.answer])).toEqual([
      ["a", "open", null],
      ["b", "answered", "yes"],
      ["c", "moved", null],
    ]);
    expect(states[0]).toMatchObject({ text: "Which database?", choices: [], context: null, turn: "t2" });
  });

  it.each([
    ["a question without a text", [asked("posted", { questions: [{ id: "a" }] })], []],
    ["an answer without its text", [asked("posted", { questions: [q("a")] }), asked("answered", { answers: [{ id: "a" }] })], ["a"]],
    ["no data", [{ id: "n", kind: "agent_question", wallMs: 0 } as StreamEvent], []],
  ])("ignores %s", (_, events, open) => {
    expect(openQuestions(events).map((s) => s.id)).toEqual(open);
  });

  it("keeps choices that are texts and the event's turn and time", () => {
    const [state] = questionStates([asked("posted", { questions: [q("a", "Pick", { choices: ["x", null, "y"] })] }, "t7")]);
    expect(state).toMatchObject({ choices: ["x", "y"], turn: "t7", state: "open", answer: null });
    expect(state.postedMs).toBeGreaterThan(0);
  });
});
