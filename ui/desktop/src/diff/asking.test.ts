import { describe, expect, it } from "vitest";

import type { EventView, LiveBlock } from "../model/types";
import { event } from "../stream/testEvents";
import { askingOf } from "./asking";

const request = (id: string, state: string, turn: string | null, comment: string | null = "c1") =>
  event(id, "agent_request", null, { text: "Is this kept?", detail: "question", data: { comment, intent: "question", requestId: "r-" + id, state, turn } });
const said = (id: string, block: number, text: string, turn = "t9") => event(id, "agent_message", turn, { block, text });
const call = (id: string, callId: string, title: string) => event(id, "tool_call", "t9", { text: title, detail: "execute", data: { callId, title } });
const result = (id: string, callId: string, status: string) => event(id, "tool_result", "t9", { text: status, data: { callId, status } });
const started = [event("s", "turn_start", "t9"), event("p", "prompt", "t9", { data: { request: "r-q" } })];

describe("which comments the agent is asked about", () => {
  it.each<{ what: string; events: EventView[]; live?: LiveBlock[]; expected: ReturnType<typeof askingOf> }>([
    { what: "a request no turn took yet waits", events: [request("q", "pending", null)], expected: { c1: { status: "Waiting for the agent…", text: "" } } },
    { what: "a turn that took it and has said nothing works on it", events: [request("q", "answered", "t9"), ...started], expected: { c1: { status: "Working on an answer…", text: "" } } },
    {
      what: "a tool still running names what it does",
      events: [request("q", "answered", "t9"), ...started, call("k1", "x1", "Read a.ts"), result("k2", "x1", "completed"), said("m", 0, "Looking."), call("k3", "x2", "Run the tests"), result("k4", "x2", "in_progress")],
      expected: { c1: { status: "Run the tests…", text: "Looking." } },
    },
    {
      what: "its text, recorded and still arriving, is written out once",
      events: [request("q", "answered", "t9"), ...started, said("m0", 0, "It is kept,")],
      live: [
        { turn: "t9", block: 0, kind: "message", text: "It is kept," },
        { turn: "t9", block: 1, kind: "thought", text: "thinking" },
        { turn: "t9", block: 2, kind: "message", text: "as the reader needs it." },
        { turn: "t8", block: 3, kind: "message", text: "another turn" },
      ],
      expected: { c1: { status: "Writing…", text: "It is kept,\n\nas the reader needs it." } },
    },
    { what: "a turn that ended has answered in the thread", events: [request("q", "answered", "t9"), ...started, said("m", 0, "Yes."), event("e", "turn_end", "t9")], expected: {} },
    { what: "a declined request is not asked", events: [request("q", "declined", null)], expected: {} },
    { what: "a request about no comment is not a thread's", events: [request("q", "pending", null, null)], expected: {} },
    {
      what: "the latest request about a comment counts",
      events: [request("q1", "answered", "t1"), event("e1", "turn_end", "t1"), request("q2", "pending", null), request("q3", "pending", null, "c2")],
      expected: { c1: { status: "Waiting for the agent…", text: "" }, c2: { status: "Waiting for the agent…", text: "" } },
    },
  ])("$what", ({ events, live, expected }) => {
    expect(askingOf(events, live ?? [])).toEqual(expected);
  });
});
