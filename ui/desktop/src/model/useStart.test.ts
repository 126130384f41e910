import { act, renderHook } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

import { CommandError } from "../backend/errors";
import type { Backend } from "./app";
import { makeGuard } from "./frame";
import { placeOf, useStart, workspaceHolding } from "./useStart";
import { LEFT_OUT_TITLE, leftOutBody } from "./useNewStream";

describe("placeOf", () => {
  it.each([
    ["ids and paths", { project: "p1", workspace: "/w" }, { project: "p1", workspace: "/w" }],
    ["a project record with a path", { id: "path:/w", name: "w", path: "/w" }, { project: "path:/w", workspace: "/w" }],
    ["a project record listing the checkout", { id: "p1", workspaces: [{ path: "/top" }, { path: "/w/sub" }] }, { project: "p1", workspace: "/w/sub" }],
    ["a project record without paths", { id: "p1", workspaces: [] }, { project: "p1", workspace: "/w/sub" }],
    ["the project nested", { project: { id: "p1" }, workspace: "/w" }, { project: "p1", workspace: "/w" }],
    ["nothing", null, { project: null, workspace: null }],
  ])("reads %s", (_, reply, place) => expect(placeOf(reply, "/w/sub")).toEqual(place));
});

function mount(methods: Record<string, unknown>) {
  const backend = { kind: "desktop", subscribe: () => () => undefined, ...methods } as unknown as Backend;
  const errors: string[] = [];
  const nav = { refreshStreams: vi.fn(async () => true), openStream: vi.fn(), setProject: vi.fn(), setWorkspace: vi.fn() };
  const activity = { markBusy: vi.fn() };
  const newStream = { openNewStreamWith: vi.fn() };
  const guard = makeGuard((e) => e && errors.push(e));
  const hook = renderHook(() => useStart({ backend, errors: { guard }, nav, activity, newStream }));
  return { start: () => hook.result.current, nav, activity, newStream, errors };
}

describe("workspaceHolding", () => {
  const project = { id: "p1", name: "app", remote: null, streams: 0, workspaces: [{ path: "/w" }, { path: "/w/inner" }, { path: "/web" }] } as never;
  it.each([
    ["the checkout itself", "/w", "/w"],
    ["a folder inside it", "/w/src", "/w"],
    ["the innermost of nested checkouts", "/w/inner/src", "/w/inner"],
    ["no checkout that only shares a prefix", "/wx", null],
  ])("finds %s", (_, path, workspace) => expect(workspaceHolding(project, path)).toBe(workspace));
});

describe("start", () => {
  it("moves a stream into the checkout of the folder's project and selects both", async () => {
    const startProject = vi.fn(async () => ({ project: { id: "p1", workspaces: [{ path: "/w" }] }, leftOut: [".env", "big.iso"] }));
    const moveStream = vi.fn(async () => ({}));
    const showNotice = vi.fn(async () => null);
    const { start, nav, errors } = mount({ startProject, moveStream, showNotice });
    await act(async () => expect(await start().moveStreamTo("s1", "/w/sub")).toBe(true));
    expect([startProject.mock.calls, moveStream.mock.calls]).toEqual([[["/w/sub", false]], [["s1", "/w"]]]);
    expect([nav.setProject.mock.calls, nav.setWorkspace.mock.calls]).toEqual([[["p1"]], [["/w"]]]);
    expect([showNotice.mock.calls, errors]).toEqual([[[LEFT_OUT_TITLE, leftOutBody([".env", "big.iso"]), null, true]], []]);
  });

  it("moves nothing when the folder cannot become a project", async () => {
    const moveStream = vi.fn();
    const { start, errors } = mount({ startProject: () => Promise.reject(new Error("Error: app is not a full path")), moveStream });
    await act(async () => expect(await start().moveStreamTo("s1", "app")).toBe(false));
    expect([moveStream.mock.calls.length, errors]).toEqual([0, ["app is not a full path"]]);
  });

  it("opens a folder and the project and checkout its reply names", async () => {
    const { start, nav } = mount({ openWorkspace: async () => ({ project: "p1", workspace: "/w" }) });
    await act(async () => expect(await start().openFolder("/w")).toBe(true));
    expect([nav.refreshStreams.mock.calls.length, nav.setProject.mock.calls, nav.setWorkspace.mock.calls]).toEqual([1, [["p1"]], [["/w"]]]);
  });

  it("opens the new-stream dialog on a folder that is no checkout, where a stream can start in any folder", async () => {
    const text = "/notes is not a git worktree: not a repository";
    const refusal = () => Promise.reject(new CommandError(text, "not_a_worktree"));
    const cases = [
      { served: { openWorkspace: refusal, startStreamInFolder: vi.fn() }, done: true, dialog: [[{ folder: "/notes" }]], errors: [] },
      { served: { openWorkspace: refusal }, done: false, dialog: [], errors: [text] },
      // The kind tells, not the words.
      { served: { openWorkspace: () => Promise.reject(new CommandError(text)), startStreamInFolder: vi.fn() }, done: false, dialog: [], errors: [text] },
      {
        served: { openWorkspace: () => Promise.reject(new Error("engine lock")), startStreamInFolder: vi.fn() },
        done: false,
        dialog: [],
        errors: ["engine lock"],
      },
    ];
    for (const c of cases) {
      const { start, nav, newStream, errors } = mount(c.served);
      let done = null;
      await act(async () => void (done = await start().openFolder("/notes")));
      expect([done, newStream.openNewStreamWith.mock.calls, errors, nav.refreshStreams.mock.calls.length]).toEqual([c.done, c.dialog, c.errors, 0]);
    }
  });

  it("asks the agent in a new stream without a folder, busy from the start", async () => {
    const promptAgent = vi.fn(async () => null);
    const createStream = vi.fn(async () => ({ id: "new" }));
    const { start, nav, activity } = mount({ createStream, promptAgent });
    await act(async () => expect(await start().askAnywhere("clone it", [])).toBe(true));
    expect(createStream).toHaveBeenCalledWith("", null);
    expect([nav.openStream.mock.calls, activity.markBusy.mock.calls, promptAgent.mock.calls]).toEqual([[["new"]], [["new", true]], [["new", "clone it", []]]]);
  });

  it("takes the busy mark back when the prompt fails", async () => {
    const { start, activity, errors } = mount({ createStream: async () => ({ id: "new" }), promptAgent: () => Promise.reject(new Error("prompt is empty")) });
    await act(async () => expect(await start().askAnywhere(" ", [])).toBe(false));
    expect([activity.markBusy.mock.calls, errors]).toEqual([[["new", true], ["new", false]], ["prompt is empty"]]);
  });
});
