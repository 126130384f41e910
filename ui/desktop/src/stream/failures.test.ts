import { act, renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";

import { useFailures } from "./failures";

const NO_AGENT = "the agent could not be started: npx: not found";

function mount() {
  const hook = renderHook(({ busy }) => useFailures({ activity: { busy } }), { initialProps: { busy: {} as Record<string, boolean> } });
  const finish = (outcome: Record<string, unknown>) =>
    act(() => hook.result.current.on["turn-finished"]!({ type: "turn-finished", outcome: { turn: "", error: null, stopReason: null, ...outcome } }));
  return { hook, finish, errors: () => Object.fromEntries(Object.entries(hook.result.current.failures).map(([stream, f]) => [stream, f.error])) };
}

describe("useFailures", () => {
  it.each([
    ["a turn that failed before it was recorded", { stream: "s1", error: NO_AGENT }, { s1: NO_AGENT }],
    ["a recorded turn that failed, whose end the transcript shows", { stream: "s1", turn: "t1", error: "rate limit" }, {}],
    ["a turn that went well", { stream: "s1", turn: "t1", stopReason: "end_turn" }, {}],
    ["an outcome without a stream", { error: NO_AGENT }, {}],
    ["a prompt stopped before its agent started", { stream: "s1", stopReason: "cancelled", prompt: "go" }, { s1: null }],
    ["a stop with no prompt to keep", { stream: "s1", stopReason: "cancelled" }, {}],
  ])("keeps as the stream's failure only a turn that failed before it was recorded: %s", (_, outcome, expected) => {
    const { finish, errors } = mount();
    finish(outcome);
    expect(errors()).toEqual(expected);
  });

  it("keeps the prompt and the agent of a turn that ended before it was recorded", () => {
    const { hook, finish } = mount();
    finish({ stream: "s1", error: NO_AGENT, prompt: "build it", agent: "gemini" });
    expect(hook.result.current.failures.s1).toMatchObject({ error: NO_AGENT, prompt: "build it", agent: "gemini" });
  });

  it("keeps each stream's last failure until a turn of that stream starts or it is dismissed", () => {
    const { hook, finish, errors } = mount();
    finish({ stream: "s1", error: "first" });
    finish({ stream: "s1", error: NO_AGENT });
    finish({ stream: "s2", error: "session/new refused" });
    finish({ stream: "s3", error: "workspace: no such folder" });
    expect(errors()).toEqual({ s1: NO_AGENT, s2: "session/new refused", s3: "workspace: no such folder" });

    hook.rerender({ busy: { s1: true, s2: false } });
    expect(errors()).toEqual({ s2: "session/new refused", s3: "workspace: no such folder" });
    act(() => hook.result.current.dismiss("s2"));
    expect(errors()).toEqual({ s3: "workspace: no such folder" });
    // A recorded turn ran, so the failure before it is no longer the last word.
    finish({ stream: "s3", turn: "t9", stopReason: "end_turn" });
    expect(errors()).toEqual({});
  });

  it("keeps a failure heard while its own turn still shows as busy until a later turn starts", () => {
    const { hook, finish, errors } = mount();
    hook.rerender({ busy: { s1: true } });
    finish({ stream: "s1", error: NO_AGENT, prompt: "build it" });
    hook.rerender({ busy: { s1: true, s2: true } });
    expect(errors()).toEqual({ s1: NO_AGENT });
    hook.rerender({ busy: { s1: false } });
    expect(errors()).toEqual({ s1: NO_AGENT });
    hook.rerender({ busy: { s1: true } });
    expect(errors()).toEqual({});
  });
});
