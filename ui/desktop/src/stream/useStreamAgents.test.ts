import { act, cleanup, renderHook, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Backend } from "../model/app";
import type { ActivityView } from "../model/types";
import type { AgentRunView } from "./agents";
import { run } from "./testRuns";
import { useStreamAgents } from "./useStreamAgents";

afterEach(cleanup);

const activity = (agents: AgentRunView[]): ActivityView => ({
  state: "idle", detail: null, sinceMs: null, heardMs: null, log: null, tail: [], wakeMs: null, turn: null, agents,
});

interface Props {
  stream: string;
  count: number;
  view: ActivityView | null;
}

function mount(streamAgents: (stream: string) => Promise<unknown>) {
  const backend = { kind: "desktop", subscribe: () => () => undefined, streamAgents } as unknown as Backend;
  const initialProps: Props = { stream: "s1", count: 1, view: activity([run({ name: "live" })]) };
  return renderHook(({ stream, count, view }: Props) => useStreamAgents(backend, stream, count, view), { initialProps });
}

describe("useStreamAgents", () => {
  it("answers the activity's runs until the stream's own answer comes", async () => {
    let answer!: (runs: AgentRunView[]) => void;
    const hook = mount(() => new Promise((resolve) => (answer = resolve)));
    expect(hook.result.current.map((r) => r.name)).toEqual(["live"]);
    await act(async () => answer([run({ name: "recorded" })]));
    await waitFor(() => expect(hook.result.current.map((r) => r.name)).toEqual(["recorded"]));
  });

  it("keeps the last list when a later call fails and drops it for another stream", async () => {
    const calls = vi.fn(async (stream: string) => {
      if (calls.mock.calls.length > 1) throw new Error("gone");
      return [run({ name: "of " + stream })];
    });
    const hook = mount(calls);
    await waitFor(() => expect(hook.result.current.map((r) => r.name)).toEqual(["of s1"]));
    const kept = hook.result.current;
    hook.rerender({ stream: "s1", count: 2, view: null });
    await new Promise((resolve) => setTimeout(resolve, 1100));
    expect(calls.mock.calls.length).toBe(2);
    expect(hook.result.current).toBe(kept);
    hook.rerender({ stream: "s2", count: 1, view: null });
    expect(hook.result.current).toEqual([]);
  });
});
