import { renderHook, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

import { makeStream } from "../stream/page/testModel";
import type { Backend } from "./app";
import type { RemoteStream, StreamSummary } from "./types";
import { deriveCurrent, useCurrentStream } from "./useCurrentStream";

const desktop = { kind: "desktop" } as Backend;

function derive(streams: StreamSummary[], selected: string, extra: { wsStream?: string; operationBranch?: string; owner?: string } = {}) {
  const remoteById = new Map<string, RemoteStream>(
    extra.owner ? [[selected, { id: selected, owner: extra.owner } as RemoteStream]] : [],
  );
  return deriveCurrent({
    backend: desktop,
    nav: {
      streams,
      selected,
      workspace: "/w",
      project: "p1",
      wsState: { workspace: "/w", branch: null, target: null, stream: extra.wsStream ?? null },
    },
    account: { account: { id: "me", handle: "ada" }, remoteById },
    checkout: { status: extra.operationBranch ? ({ operationInfo: { branch: extra.operationBranch } } as never) : null },
  });
}

describe("the current stream", () => {
  it.each([
    ["an own stream with neither folder nor checkout", makeStream({ repo: null }), {}, true],
    ["an own stream with a folder", makeStream({}), {}, false],
    ["a teammate's stream without a folder", makeStream({ own: false, repo: null }), {}, false],
    ["a stream the account owns on the server", makeStream({ own: false, repo: null }), { owner: "me" }, true],
  ])("is unplaced for %s: %s", (_, stream, extra, unplaced) => expect(derive([stream], "s1", extra).unplaced).toBe(unplaced));

  it("follows a teammate's stream, never one's own", () => {
    expect([derive([makeStream({ own: false })], "s1").followed, derive([makeStream({})], "s1").followed]).toEqual(["s1", null]);
  });

  it("names the active step of an earlier step", () => {
    const steps = ["s1", "s2"];
    const streams = [makeStream({ earlier: true, steps }), makeStream({ id: "s2", steps })];
    expect(derive(streams, "s1").activeStep?.id).toBe("s2");
  });

  it.each([
    ["the checkout's stream", { wsStream: "s2" }, "s2"],
    ["the unlanded stream of the branch a rebase works on", { operationBranch: "topic" }, "s3"],
    ["nothing without either", {}, undefined],
  ])("takes for git %s", (_, extra, id) => {
    const streams = [
      makeStream({}),
      makeStream({ id: "s2" }),
      makeStream({ id: "landed", branch: "topic", landed: true }),
      makeStream({ id: "s3", branch: "topic" }),
    ];
    expect(derive(streams, "s1", extra).gitStream?.id).toBe(id);
  });
});

describe("where a followed stream comes from", () => {
  it("is asked again once the sync brings the stream's project", async () => {
    const projectSource = vi.fn(async () => ({ hasCheckout: projectSource.mock.calls.length > 1 }));
    const backend = { kind: "desktop", projectSource } as unknown as Backend;
    const deps = (stream: StreamSummary) => ({
      backend,
      nav: { streams: [stream], selected: "s1", workspace: "/w", project: "p1", wsState: null },
      account: { account: { id: "me", handle: "ada" }, remoteById: new Map<string, RemoteStream>() },
    });
    // Just followed: no events yet, so nothing says which project it belongs to.
    const view = renderHook((stream: StreamSummary) => useCurrentStream(deps(stream)), {
      initialProps: makeStream({ own: false, project: null, repo: null }),
    });
    await waitFor(() => expect(view.result.current.needsCheckout).toBe(true));
    view.rerender(makeStream({ own: false, project: "p1", repo: null }));
    await waitFor(() => expect(view.result.current.needsCheckout).toBe(false));
    expect(projectSource).toHaveBeenCalledTimes(2);
  });
});
