import { describe, expect, it, vi } from "vitest";

import type { Backend } from "../model/app";
import type { EventView, StreamSummary } from "../model/types";
import { loadPlan, planEntries } from "./plan";
import { event } from "./testEvents";

const long = (what: string) => `${what}: ` + "a reasonably long text that says something".repeat(1);

describe("planEntries", () => {
  it("takes answers, thoughts, summaries and handbacks longer than 40 characters, leaving out undone turns", () => {
    const events: EventView[] = [
      event("1", "agent_message", "t1", { text: long("answer") }),
      event("2", "thought", "t1", { text: "too short" }),
      event("3", "thought", "t1", { text: long("thought") }),
      event("4", "context_summary", null, { detail: long("summary") }),
      event("5", "tool_call", "t2", { data: { toolName: "SubagentHandback", input: JSON.stringify({ message: long("report") }) } }),
      event("6", "tool_call", "t2", { data: { toolName: "Bash", input: { message: long("no") } } }),
      event("7", "agent_message", "t3", { text: long("undone"), reverted: true }),
    ];
    expect(planEntries(events, "s1", "Login", true).map((e) => [e.event, e.kind])).toEqual([
      ["1", "answer"],
      ["3", "thought"],
      ["4", "summary"],
      ["5", "report"],
    ]);
  });
});

describe("loadPlan", () => {
  const summaries = [
    { id: "s1", title: "Second", steps: ["s0", "s1", "sx"] },
    { id: "s0", title: "First", steps: ["s0", "s1", "sx"] },
  ] as StreamSummary[];
  const said = (id: string) => [event(id, "agent_message", "t", { text: long(id) })];

  it("reads the other steps first, skips one that fails, and takes the loaded whole list of the selected stream", async () => {
    const streamEvents = vi.fn(async (stream: string) => {
      if (stream === "sx") throw new Error("unknown stream sx");
      return said(stream);
    });
    const backend = { kind: "desktop", subscribe: () => () => {}, streamEvents } as Backend;
    const plan = await loadPlan(backend, "s1", summaries, { stream: "s1", whole: said("w") });
    expect(plan.map((e) => [e.stream, e.title, e.own, e.event])).toEqual([
      ["s0", "First", false, "s0"],
      ["s1", "Second", true, "w"],
    ]);
    expect(streamEvents).not.toHaveBeenCalledWith("s1");

    const other = await loadPlan(backend, "s1", summaries, { stream: "s9", whole: said("w") });
    expect(other.at(-1)?.event).toBe("s1");
  });
});
