import { act, renderHook } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

import type { Backend } from "../model/app";
import { makeGuard } from "../model/frame";
import type { PermissionRequest } from "../model/types";
import { usePermissions } from "./permissions";

const request = (id: string, stream: string, more: Partial<PermissionRequest> = {}): PermissionRequest => ({
  id,
  stream,
  turn: "t1",
  callId: "c1",
  title: "Run make test",
  toolKind: "execute",
  options: [{ optionId: "allow", name: "Allow", kind: "allow_once" }],
  plan: null,
  ...more,
});

function setup(answerPermission: Backend["answerPermission"] = vi.fn(async () => null)) {
  const errors: (string | null)[] = [];
  const notify = vi.fn();
  const backend = { kind: "desktop", subscribe: () => () => {}, answerPermission } as Backend;
  const titles: Record<string, string> = { s1: "Fix login", s2: "" };
  const hook = renderHook(() =>
    usePermissions({ backend, guard: makeGuard((e) => void errors.push(e)), selected: "s1", streamTitle: (s) => titles[s], notify }),
  );
  const arrive = (r: PermissionRequest) => act(() => hook.result.current.on["permission-request"]!({ type: "permission-request", request: r }));
  return { hook, errors, notify, arrive, current: () => hook.result.current };
}

describe("usePermissions", () => {
  it.each([
    ["a request", request("p1", "s1"), "Your agent asks for permission: Fix login"],
    ["a plan", request("p1", "s1", { plan: "# Plan" }), "Your agent has a plan to read: Fix login"],
    ["a request of an untitled stream", request("p1", "s2"), "Your agent asks for permission: Untitled stream"],
  ])("tells of %s", (_, r, title) => {
    const { arrive, notify } = setup();
    arrive(r);
    expect(notify).toHaveBeenCalledWith({ stream: r.stream, kind: "agent", title, body: "Run make test" });
  });

  it("keeps requests in arrival order, the selected stream's first one pending, until they close", () => {
    const { arrive, current, hook } = setup();
    arrive(request("p1", "s2"));
    arrive(request("p2", "s1"));
    arrive(request("p3", "s1"));
    expect(current().all.map((r) => r.id)).toEqual(["p1", "p2", "p3"]);
    expect(current().pending?.id).toBe("p2");
    act(() => hook.result.current.on["permission-closed"]!({ type: "permission-closed", id: "p2" }));
    expect(current().pending?.id).toBe("p3");
  });

  it("removes an answered request at once, and for good even when the answer fails", async () => {
    let fail!: (error: Error) => void;
    const answerPermission = vi.fn(() => new Promise((_, reject) => (fail = reject)));
    const { arrive, current, errors } = setup(answerPermission);
    arrive(request("p1", "s1"));
    let answered!: Promise<boolean>;
    act(() => void (answered = current().answer("p1", "allow")));
    expect(current().all).toEqual([]);
    expect(answerPermission).toHaveBeenCalledWith("p1", "allow");
    fail(new Error("Error: agent gone"));
    await act(async () => expect(await answered).toBe(false));
    expect(errors.at(-1)).toBe("agent gone");
    expect(current().all).toEqual([]);
  });
});
