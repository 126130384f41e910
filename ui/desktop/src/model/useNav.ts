// Navigation: the stream and project lists, what is selected, the open project
// and checkout, and the checkout's own stream.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";

import type { Backend, BatchUpdate, Errors, Nav, Tab } from "./app";
import { errorText } from "./frame";
import type { HandlerMap } from "./hub";
import { keepIfEqual, KeyedThrottle, RequestOrder } from "./pacing";
import { readStored, writeStored } from "./prefs";
import { useLatest, useSyncedState } from "./syncedState";
import type { ProjectView, StreamSummary, WorkspaceState } from "./types";

export const LISTS_GAP_MS = 1000;

// The checkout's state as it is now, taken right after a change the window
// made to it; none when there is no checkout or the look fails, which leaves
// the old state until the watcher's next word.
export async function stateNow(backend: Backend, workspace: string | null): Promise<WorkspaceState | null> {
  if (!workspace || !backend.workspaceState) return null;
  return Promise.resolve(backend.workspaceState(workspace)).then(
    (found) => found as WorkspaceState,
    () => null,
  );
}

export interface NavDeps {
  backend: Backend;
  errors: Errors;
  batchUpdate: BatchUpdate;
}

const firstExisting = (project: ProjectView | undefined): string | null => project?.workspaces.find((w) => w.exists)?.path ?? null;

const hasExisting = (project: ProjectView, path: string | null): boolean => project.workspaces.some((w) => w.path === path && w.exists);

export function useNav({ backend, errors, batchUpdate }: NavDeps): Nav {
  const [streams, setStreams, streamsRef] = useSyncedState<StreamSummary[]>([]);
  const [projects, setProjects, projectsRef] = useSyncedState<ProjectView[]>([]);
  const [projectsKnown, setProjectsKnown] = useState(false);
  const [project, setProject, projectRef] = useSyncedState<string | null>(() => readStored("project"));
  const [workspace, setWorkspace, workspaceRef] = useSyncedState<string | null>(() => readStored("workspace"));
  const [selected, setSelected, selectedRef] = useSyncedState<string | null>(() => readStored("stream"));
  const [tab, setTab] = useState<Tab>("stream");
  const [browsing, setBrowsing] = useState(false);
  const [guideOpen, setGuideOpen] = useState(false);
  const [wsState, setWsState, wsStateRef] = useSyncedState<WorkspaceState | null>(null);
  const batch = useLatest(batchUpdate);
  const { guard } = errors;
  const shown = useLatest(errors);

  useEffect(() => writeStored("project", project), [project]);
  useEffect(() => writeStored("workspace", workspace), [workspace]);
  useEffect(() => writeStored("stream", selected), [selected]);

  const order = useState(() => new RequestOrder())[0];
  // Freshness is judged when the lists apply, so a batched older reply never
  // lands after a newer one that applied at once.
  const readLists = useCallback(
    async (apply: BatchUpdate) => {
      const n = order.begin();
      const [nextStreams, nextProjects] = await Promise.all([backend.listStreams!(), backend.listProjects!()]);
      apply(() => {
        if (!order.fresh(n)) return;
        setStreams((old) => keepIfEqual(old, (nextStreams ?? []) as StreamSummary[]));
        setProjects((old) => keepIfEqual(old, (nextProjects ?? []) as ProjectView[]));
        setProjectsKnown(true);
      });
    },
    [backend, order, setStreams, setProjects],
  );

  const refreshStreams = useCallback(() => guard(() => readLists((update) => update())), [guard, readLists]);

  const listsThrottle = useMemo(() => new KeyedThrottle<string>(LISTS_GAP_MS, () => readLists(batch.current)), [readLists, batch]);
  useEffect(() => () => listsThrottle.stop(), [listsThrottle]);

  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void refreshStreams();
  }, [refreshStreams]);

  // The open checkout's stream as last known, kept through a moment on no
  // branch (a rebase stopped on conflicts): coming back to it is no move.
  const lastStream = useRef<{ workspace: string; stream: string } | null>(null);
  useEffect(() => {
    if (wsState?.stream) lastStream.current = { workspace: wsState.workspace, stream: wsState.stream };
  }, [wsState]);

  // A checkout's state heard from the watcher applies with the page's batch,
  // after one read at once (a new stream's, a switch's): the older one is dropped.
  const stateOrder = useState(() => new RequestOrder())[0];
  const taken = useCallback(() => void stateOrder.fresh(stateOrder.begin()), [stateOrder]);

  const adopt = useCallback(
    (state: WorkspaceState | null, force: boolean) => {
      const previous = wsStateRef.current;
      const last = lastStream.current;
      const before = previous?.stream ?? (previous && last?.workspace === previous.workspace ? last.stream : null);
      setWsState(state);
      if (state?.stream && (force || (previous !== null && before !== state.stream))) {
        setSelected(state.stream);
        setTab("stream");
      }
    },
    [wsStateRef, setWsState, setSelected],
  );

  const adoptWorkspace = useCallback(
    (state: WorkspaceState | null, force: boolean) => {
      taken();
      adopt(state, force);
    },
    [taken, adopt],
  );

  // Takes the open checkout's state without opening the stream it names.
  const storeWorkspace = useCallback(
    (state: WorkspaceState) => {
      if (state.workspace !== workspaceRef.current) return;
      taken();
      setWsState(state);
    },
    [workspaceRef, taken, setWsState],
  );

  // A selection made on purpose (opening a stream of another project) survives
  // the workspace change it causes.
  const keepSelection = useRef<string | null>(null);
  const startedWithStored = useRef(selectedRef.current !== null);
  const storedDropped = useRef(false);
  const statesTaken = useRef(0);

  useEffect(() => {
    setWsState(null);
    if (!workspace) return;
    let live = true;
    backend.workspaceState!(workspace).then(
      (state: WorkspaceState) => {
        if (!live || workspaceRef.current !== workspace) return;
        const first = statesTaken.current++ === 0;
        const keep = keepSelection.current !== null;
        keepSelection.current = null;
        taken();
        if (keep || (first && startedWithStored.current && !storedDropped.current)) setWsState(state);
        else adopt(state, true);
      },
      (error: unknown) => {
        if (live) shown.current.setError(errorText(error));
      },
    );
    return () => {
      live = false;
    };
  }, [workspace, backend, workspaceRef, setWsState, taken, adopt, shown]);

  // The first list tells whether the stored selection still exists.
  const listSeen = useRef(false);
  useEffect(() => {
    if (listSeen.current || streams.length === 0) return;
    listSeen.current = true;
    const chosen = selectedRef.current;
    if (chosen === null || streams.some((s) => s.id === chosen)) return;
    // Without a state yet, the workspace read selects the checkout's stream when it arrives.
    storedDropped.current = true;
    const state = wsStateRef.current;
    setSelected(workspaceRef.current && state?.stream ? state.stream : null);
  }, [streams, selectedRef, wsStateRef, workspaceRef, setSelected]);

  useEffect(() => {
    if (!projectsKnown) return;
    const open = projects.find((p) => p.id === project);
    if (!open) {
      const first = projects[0];
      setProject(first?.id ?? null);
      if (!first) setWorkspace(null);
      return;
    }
    if (!hasExisting(open, workspace)) setWorkspace(firstExisting(open));
  }, [projectsKnown, projects, project, workspace, setProject, setWorkspace]);

  // Selecting one's own stream that lives in another known checkout opens that checkout.
  const current = streams.find((s) => s.id === selected) ?? null;
  const lastCheck = useRef<{ id: string; checkout: string | null } | null>(null);
  useEffect(() => {
    if (!current || !projectsKnown) return;
    const last = lastCheck.current;
    lastCheck.current = { id: current.id, checkout: current.checkout };
    const lostCheckout = last?.id === current.id && last.checkout !== null && current.checkout === null;
    if (last?.id === current.id && !lostCheckout) return;
    if (!current.own || !current.repo || current.repo === workspaceRef.current) return;
    const home = projectsRef.current.find((p) => hasExisting(p, current.repo));
    if (!home) return;
    keepSelection.current = current.id;
    setProject(home.id);
    setWorkspace(current.repo);
  }, [current, projectsKnown, workspaceRef, projectsRef, setProject, setWorkspace]);

  const leaveStream = useCallback(
    async (except: string | null = null) => {
      setSelected(null);
      const open = workspaceRef.current;
      if (!open) return;
      let state: WorkspaceState;
      try {
        state = await backend.workspaceState!(open);
      } catch {
        return;
      }
      if (workspaceRef.current !== open) return;
      setWsState(state);
      if (state?.stream && state.stream !== except && selectedRef.current === null) {
        setSelected(state.stream);
        setTab("stream");
      }
    },
    [backend, workspaceRef, selectedRef, setSelected, setWsState],
  );

  const openStream = useCallback(
    (id: string) => {
      setTab("stream");
      setBrowsing(false);
      setGuideOpen(false);
      setSelected(id);
      const stream = streamsRef.current.find((s) => s.id === id);
      if (!stream?.project || stream.project === projectRef.current) return;
      const home = projectsRef.current.find((p) => p.id === stream.project);
      if (!home) return;
      const next = hasExisting(home, stream.repo) ? stream.repo : firstExisting(home);
      setProject(home.id);
      if (next === workspaceRef.current) return;
      if (next) keepSelection.current = id;
      setWorkspace(next);
    },
    [streamsRef, projectRef, projectsRef, workspaceRef, setSelected, setProject, setWorkspace],
  );

  const showStream = useCallback(
    (id: string) => {
      setSelected(id);
      setTab("stream");
    },
    [setSelected],
  );

  const pickProject = useCallback(
    (id: string) => {
      setProject(id);
      setWorkspace(firstExisting(projectsRef.current.find((p) => p.id === id)));
      setSelected(null);
    },
    [projectsRef, setProject, setWorkspace, setSelected],
  );

  const forgetWorkspaces = useCallback(
    (paths: string[]) =>
      guard(async () => {
        for (const path of paths) await backend.forgetWorkspace!(path);
        if (workspaceRef.current !== null && paths.includes(workspaceRef.current)) setWorkspace(null);
        await readLists((update) => update());
      }),
    [guard, backend, readLists, workspaceRef, setWorkspace],
  );

  const forgetProject = useCallback(
    (id: string) =>
      guard(async () => {
        await backend.forgetProject!(id);
        if (projectRef.current === id) {
          setProject(null);
          setWorkspace(null);
          setSelected(null);
        }
        await readLists((update) => update());
      }),
    [guard, backend, readLists, projectRef, setProject, setWorkspace, setSelected],
  );

  const on = useMemo<HandlerMap>(
    () => ({
      "stream-changed": () => listsThrottle.call("lists"),
      "open-stream": (message) => openStream(message.stream),
      "workspace-changed": (message) => {
        const state = message.state as WorkspaceState | null;
        if (!state || state.workspace !== workspaceRef.current) return;
        const heard = stateOrder.begin();
        batch.current(() => {
          if (state.workspace === workspaceRef.current && stateOrder.fresh(heard)) adopt(state, false);
        });
      },
    }),
    [listsThrottle, openStream, workspaceRef, stateOrder, adopt, batch],
  );

  return useMemo(
    () => ({
      streams,
      projects,
      projectsKnown,
      project,
      workspace,
      selected,
      tab,
      browsing,
      guideOpen,
      wsState,
      refreshStreams,
      adoptWorkspace,
      storeWorkspace,
      leaveStream,
      openStream,
      showStream,
      pickProject,
      forgetWorkspaces,
      forgetProject,
      setProject,
      setWorkspace,
      setSelected,
      setTab,
      setBrowsing,
      setGuideOpen,
      on,
    }),
    [
      streams, projects, projectsKnown, project, workspace, selected, tab, browsing, guideOpen, wsState,
      refreshStreams, adoptWorkspace, storeWorkspace, leaveStream, openStream, showStream, pickProject, forgetWorkspaces, forgetProject,
      setProject, setWorkspace, setSelected, on,
    ],
  );
}
