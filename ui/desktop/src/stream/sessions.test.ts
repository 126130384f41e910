import { act, renderHook } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

import type { Backend } from "../model/app";
import { makeGuard } from "../model/frame";
import type { SessionView, StreamSummary } from "../model/types";
import { useSessions } from "./sessions";

const view = (stream: string, agentId = "echo"): SessionView => ({
  stream,
  session: "s-" + stream,
  agent: "Echo",
  config: [],
  usage: null,
  acceptsImages: true,
  acceptsFiles: true,
  started: false,
  agentId,
  agents: [],
});

const summary = (id: string) => ({ id, own: true, repo: "/src/app", title: "" }) as StreamSummary;

function setup(sessionPreview: Backend["sessionPreview"], current: StreamSummary | null, more: Partial<Backend> = {}) {
  const errors: (string | null)[] = [];
  const setError = (e: string | null) => void errors.push(e);
  const backend = { kind: "desktop", subscribe: () => () => {}, sessionPreview, ...more } as Backend;
  const hook = renderHook(({ current }) => useSessions({ backend, errors: { setError, guard: makeGuard(setError) }, current, batchUpdate: (u) => u() }), {
    initialProps: { current },
  });
  return { hook, errors, current: () => hook.result.current };
}

describe("useSessions", () => {
  it.each([
    ["an own stream with a folder", summary("a"), true],
    ["a teammate's stream", { ...summary("a"), own: false }, false],
    ["an own stream without a folder", { ...summary("a"), repo: null }, false],
  ])("reads the preview for %s: %s", async (_, current, read) => {
    const preview = vi.fn(async (stream: string) => view(stream));
    const { current: sessions } = setup(preview, current);
    await act(async () => {});
    expect(preview).toHaveBeenCalledTimes(read ? 1 : 0);
    expect(sessions().sessions.a).toEqual(read ? view("a") : undefined);
  });

  it("shows a failure's text once, and reads each stream's preview once", async () => {
    const preview = vi.fn(async () => {
      throw new Error("Command session_preview not found");
    });
    const { hook, errors } = setup(preview, summary("a"));
    await act(async () => {});
    hook.rerender({ current: summary("b") });
    await act(async () => {});
    hook.rerender({ current: summary("a") });
    await act(async () => {});
    expect(preview.mock.calls).toEqual([["a"], ["b"]]);
    expect(errors).toEqual(["Command session_preview not found"]);
  });

  it("lets a view that arrived meanwhile win over the preview", async () => {
    let answer!: (v: SessionView) => void;
    const { current } = setup(() => new Promise((resolve) => (answer = resolve)), summary("a"));
    act(() => current().on["session-changed"]!({ type: "session-changed", session: view("a", "claude") }));
    answer(view("a", "echo"));
    await act(async () => {});
    expect(current().sessions.a.agentId).toBe("claude");
  });

  it("keeps an equal view's object, and reads the preview again once a view is dropped", async () => {
    const preview = vi.fn(async (stream: string) => view(stream));
    const { current } = setup(preview, summary("a"));
    await act(async () => {});
    const first = current().sessions.a;
    act(() => current().on["session-changed"]!({ type: "session-changed", session: view("a") }));
    expect(current().sessions.a).toBe(first);
    act(() => current().dropSession("a"));
    await act(async () => {});
    expect(preview).toHaveBeenCalledTimes(2);
  });

  it("stores what the agent and setting changes answer", async () => {
    const setAgentOption = vi.fn(async () => view("a", "opt"));
    const setAgent = vi.fn(async () => view("b", "codex"));
    const { current } = setup(undefined, summary("a"), { setAgentOption, setAgent });
    await act(() => current().setOption("model", "shout"));
    await act(() => current().setAgent("b", "codex"));
    expect(setAgentOption).toHaveBeenCalledWith("a", "model", "shout");
    expect(current().sessions.a.agentId).toBe("opt");
    expect(current().sessions.b.agentId).toBe("codex");
    const agents = [{ id: "x", name: "X", source: "own", available: true, note: null }];
    act(() => current().setAgents(agents));
    expect(current().sessions.a.agents).toEqual(agents);
  });
});
