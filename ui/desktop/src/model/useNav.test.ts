import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { makeStream } from "../stream/page/testModel";
import type { Backend, Errors } from "./app";
import { makeGuard } from "./frame";
import type { ProjectView, StreamSummary, WorkspaceState } from "./types";
import { useNav } from "./useNav";

const project = (id: string, ...paths: string[]): ProjectView => ({
  id,
  name: id,
  remote: null,
  streams: 0,
  workspaces: paths.map((path) => ({ path, lastUsedMs: 0, exists: true })),
});

const state = (workspace: string, stream: string | null): WorkspaceState => ({ workspace, branch: "main", target: null, stream });

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

interface World {
  streams: StreamSummary[];
  projects: ProjectView[];
  states: Record<string, WorkspaceState>;
}

function fakeBackend(world: World, over: Record<string, unknown> = {}) {
  return {
    kind: "desktop",
    subscribe: () => () => undefined,
    listStreams: vi.fn(async () => world.streams),
    listProjects: vi.fn(async () => world.projects),
    workspaceState: vi.fn(async (workspace: string) => world.states[workspace] ?? state(workspace, null)),
    forgetProject: vi.fn(async () => null),
    ...over,
  };
}

function errorsStub(): Errors {
  const setError = vi.fn();
  return { error: null, setError, guard: makeGuard(setError) };
}

function mount(fake: object) {
  const backend = fake as Backend;
  const errors = errorsStub();
  return renderHook(() => useNav({ backend, errors, batchUpdate: (update) => update() }));
}

const store = (values: Record<string, string>) => Object.entries(values).forEach(([key, value]) => localStorage.setItem(key, value));

beforeEach(() => localStorage.clear());
afterEach(() => vi.useRealTimers());

describe("the stored selection", () => {
  const world = (): World => ({
    streams: [makeStream({ id: "on-checkout", repo: "/w", project: "p1" }), makeStream({ id: "other", repo: "/w", project: "p1" })],
    projects: [project("p1", "/w")],
    states: { "/w": state("/w", "on-checkout") },
  });

  it.each([
    ["the lists come first", true],
    ["the checkout's state comes first", false],
  ])("is dropped when its stream is gone, and the checkout's stream is selected, when %s", async (_, listsFirst) => {
    store({ project: "p1", workspace: "/w", stream: "removed" });
    const lists = deferred<StreamSummary[]>();
    const checkout = deferred<WorkspaceState>();
    const w = world();
    const nav = mount(fakeBackend(w, { listStreams: () => lists.promise, workspaceState: () => checkout.promise }));
    const first = listsFirst ? () => lists.resolve(w.streams) : () => checkout.resolve(w.states["/w"]);
    const second = listsFirst ? () => checkout.resolve(w.states["/w"]) : () => lists.resolve(w.streams);
    await act(async () => first());
    await act(async () => second());
    await waitFor(() => expect(nav.result.current.selected).toBe("on-checkout"));
    expect(localStorage.getItem("stream")).toBe("on-checkout");
  });

  it("wins over the checkout's stream when it still exists", async () => {
    store({ project: "p1", workspace: "/w", stream: "other" });
    const nav = mount(fakeBackend(world()));
    await waitFor(() => expect(nav.result.current.wsState?.stream).toBe("on-checkout"));
    expect(nav.result.current.selected).toBe("other");
  });

  it("gives way when the user opens a checkout", async () => {
    store({ project: "p1", workspace: "/w", stream: "other" });
    const w = world();
    w.projects = [project("p1", "/w", "/v")];
    w.states["/v"] = state("/v", "on-v");
    const nav = mount(fakeBackend(w));
    await waitFor(() => expect(nav.result.current.wsState).not.toBeNull());
    act(() => nav.result.current.setWorkspace("/v"));
    await waitFor(() => expect(nav.result.current.selected).toBe("on-v"));
  });
});

describe("navigation", () => {
  it("opens a stream of another project in its checkout and keeps it selected", async () => {
    store({ project: "p1", workspace: "/w" });
    const backend = fakeBackend({
      streams: [makeStream({ id: "far", project: "p2", repo: "/x" })],
      projects: [project("p1", "/w"), project("p2", "/y", "/x")],
      states: { "/x": state("/x", "someone-else") },
    });
    const nav = mount(backend);
    await waitFor(() => expect(nav.result.current.projectsKnown).toBe(true));
    act(() => nav.result.current.openStream("far"));
    await waitFor(() => expect(nav.result.current.wsState?.workspace).toBe("/x"));
    expect([nav.result.current.project, nav.result.current.workspace, nav.result.current.selected]).toEqual(["p2", "/x", "far"]);
  });

  it("starts with the guide closed and closes it, and Team streams, when a stream opens", async () => {
    const nav = mount(fakeBackend({ streams: [makeStream({ id: "s1" })], projects: [], states: {} }));
    await waitFor(() => expect(nav.result.current.projectsKnown).toBe(true));
    expect(nav.result.current.guideOpen).toBe(false);
    act(() => {
      nav.result.current.setBrowsing(true);
      nav.result.current.setGuideOpen(true);
    });
    expect([nav.result.current.guideOpen, nav.result.current.browsing]).toEqual([true, true]);
    act(() => nav.result.current.openStream("s1"));
    expect([nav.result.current.guideOpen, nav.result.current.browsing, nav.result.current.selected]).toEqual([false, false, "s1"]);
  });

  it("opens the first project and its first existing checkout when the stored ones are gone", async () => {
    store({ project: "forgotten", workspace: "/old" });
    const gone = { path: "/gone", lastUsedMs: 0, exists: false };
    const nav = mount(fakeBackend({ streams: [], projects: [{ ...project("p1", "/w"), workspaces: [gone, ...project("p1", "/w").workspaces] }], states: {} }));
    await waitFor(() => expect(nav.result.current.workspace).toBe("/w"));
    expect(nav.result.current.project).toBe("p1");
  });

  it("adopts the open checkout's new state, selecting a stream the checkout moved to", async () => {
    store({ project: "p1", workspace: "/w" });
    const nav = mount(fakeBackend({ streams: [], projects: [project("p1", "/w")], states: { "/w": state("/w", null) } }));
    await waitFor(() => expect(nav.result.current.wsState).not.toBeNull());
    act(() => nav.result.current.on["workspace-changed"]!({ type: "workspace-changed", state: state("/elsewhere", "x") }));
    expect(nav.result.current.wsState?.stream).toBeNull();
    act(() => nav.result.current.on["workspace-changed"]!({ type: "workspace-changed", state: state("/w", "moved") }));
    expect([nav.result.current.wsState?.stream, nav.result.current.selected]).toEqual(["moved", "moved"]);
  });

  it.each([
    { name: "coming back to its stream after a moment on no branch opens nothing", back: "mine", selected: null },
    { name: "another stream after a moment on no branch is opened", back: "other", selected: "other" },
  ])("$name", async ({ back, selected }) => {
    store({ project: "p1", workspace: "/w" });
    const nav = mount(fakeBackend({ streams: [], projects: [project("p1", "/w")], states: { "/w": state("/w", null) } }));
    await waitFor(() => expect(nav.result.current.wsState).not.toBeNull());
    const heard = (stream: string | null) =>
      act(() => nav.result.current.on["workspace-changed"]!({ type: "workspace-changed", state: state("/w", stream) }));
    heard("mine");
    act(() => {
      nav.result.current.setSelected(null);
      nav.result.current.setTab("git");
    });
    heard(null);
    heard(back);
    expect([nav.result.current.selected, nav.result.current.tab]).toEqual([selected, selected ? "stream" : "git"]);
  });

  it.each([
    { name: "a state heard before one read at once is dropped when the batch applies", direct: true, branch: "tidy" },
    { name: "of two states heard, the later applies", direct: false, branch: "later" },
  ])("$name", async ({ direct, branch }) => {
    store({ project: "p1", workspace: "/w" });
    const queued: (() => void)[] = [];
    const backend = fakeBackend({ streams: [], projects: [project("p1", "/w")], states: { "/w": state("/w", null) } }) as unknown as Backend;
    const nav = renderHook(() => useNav({ backend, errors: errorsStub(), batchUpdate: (update) => queued.push(update) }));
    await waitFor(() => expect(nav.result.current.wsState).not.toBeNull());
    const at = (name: string): WorkspaceState => ({ ...state("/w", null), branch: name });
    act(() => nav.result.current.on["workspace-changed"]!({ type: "workspace-changed", state: at("main") }));
    if (direct) act(() => nav.result.current.adoptWorkspace(at("tidy"), false));
    else act(() => nav.result.current.on["workspace-changed"]!({ type: "workspace-changed", state: at("later") }));
    act(() => queued.splice(0).forEach((update) => update()));
    expect(nav.result.current.wsState?.branch).toBe(branch);
  });

  it("forgetting the open project closes it", async () => {
    store({ project: "p1", workspace: "/w", stream: "s1" });
    const backend = fakeBackend({ streams: [makeStream({})], projects: [project("p1", "/w")], states: {} });
    const nav = mount(backend);
    await waitFor(() => expect(nav.result.current.projectsKnown).toBe(true));
    backend.listProjects.mockResolvedValue([]);
    await act(async () => void (await nav.result.current.forgetProject("p1")));
    expect([nav.result.current.project, nav.result.current.workspace, nav.result.current.selected]).toEqual([null, null, null]);
    expect(backend.forgetProject).toHaveBeenCalledWith("p1");
  });

  it("reads the lists at most once per second through a burst of stream changes", async () => {
    vi.useFakeTimers();
    const backend = fakeBackend({ streams: [], projects: [], states: {} });
    const nav = mount(backend);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(backend.listStreams).toHaveBeenCalledTimes(1);
    const changed = () => nav.result.current.on["stream-changed"]!({ type: "stream-changed", stream: "s1" });
    await act(async () => {
      for (let n = 0; n < 5; n++) changed();
      await vi.advanceTimersByTimeAsync(300);
      for (let n = 0; n < 5; n++) changed();
      await vi.advanceTimersByTimeAsync(699);
    });
    expect(backend.listStreams).toHaveBeenCalledTimes(2);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(backend.listStreams).toHaveBeenCalledTimes(3);
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect([backend.listStreams.mock.calls.length, backend.listProjects.mock.calls.length]).toEqual([3, 3]);
  });
});
