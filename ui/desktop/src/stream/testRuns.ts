// One run for the agents card's tests, with what a test does not set filled in.

import type { AgentRunView } from "./agents";

export function run(over: Partial<AgentRunView> = {}): AgentRunView {
  return {
    kind: "agent",
    name: "explorer",
    task: "",
    state: "completed",
    startedMs: 1_000_000,
    endedMs: 1_042_000,
    doing: null,
    steps: 0,
    heardMs: 1_000_000,
    model: null,
    agents: null,
    agentsDone: null,
    progressUnread: false,
    call: null,
    event: null,
    turn: null,
    turnPrompt: null,
    result: null,
    ...over,
  };
}
