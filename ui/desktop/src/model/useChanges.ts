// The changes view controller: which set of changes the diff viewer shows,
// loaded through the backend with a cached copy shown first, forgotten when
// events say it is stale; tucking the view away and bringing it back.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";

import type { AccountState, Backend, Changes, Checkout, Content, CurrentStream, Dialogs, Nav, PlanEntryData } from "./app";
import {
  branchContext,
  cacheKey,
  ContentCache,
  SCOPE_LABELS,
  sameContent,
  scopesOf as offeredScopes,
  shortTime,
  type ChangesTarget,
  type Loaded,
  type ReviewFacts,
  type ScopeId,
} from "./changes";
import type { HandlerMap } from "./hub";
import { KeyedThrottle } from "./pacing";
import { useLatest } from "./syncedState";
import { explainQueue } from "../diff/explainQueue";
import { crowdedMinutes, makerTimes, turnTime } from "../diff/turnClock";
import type { TurnOutcome, WorkspaceState } from "./types";

export interface ChangesDeps {
  backend: Backend;
  nav: Pick<Nav, "workspace" | "selected" | "tab" | "streams" | "wsState" | "setSelected" | "setTab">;
  content: Pick<Content, "stream" | "events" | "review" | "reloadEvents">;
  checkout: Pick<Checkout, "status" | "refresh">;
  stream: Pick<CurrentStream, "followed" | "needsCheckout">;
  account: Pick<AccountState, "me">;
  dialogs: Pick<Dialogs, "getProject">;
  loadPlan(stream: string): Promise<PlanEntryData[]>;
}

export const PREFETCH_WAIT_MS = 1500;
export const RELOAD_GAP_MS = 1000;

const sameTarget = (a: ChangesTarget | null, b: ChangesTarget) =>
  !!a && a.stream === b.stream && a.scope === b.scope && a.turn === b.turn && a.worktree === b.worktree;

export function useChanges(deps: ChangesDeps): Changes {
  const { backend } = deps;
  const [changes, setChanges] = useState<ChangesTarget | null>(null);
  const [tucked, setTucked] = useState<Changes["tucked"]>(null);
  const [historyAsk, setHistoryAsk] = useState<Changes["historyAsk"]>(null);
  const cache = useState(() => new ContentCache())[0];
  const latest = useLatest(deps);
  const shown = useRef<ChangesTarget | null>(null);

  const show = useCallback((next: ChangesTarget | null) => {
    shown.current = next;
    setChanges(next);
  }, []);

  const loaderOf = useCallback(
    (target: ChangesTarget): (() => Promise<unknown>) | null => {
      const { stream, scope, turn } = target;
      const workspace = latest.current.nav.workspace;
      if (target.worktree || scope === "open") return workspace && backend.workspaceDiff ? () => backend.workspaceDiff!(workspace) : null;
      if (!stream) return null;
      if (scope === "turns") return backend.streamSteps ? () => backend.streamSteps!(stream) : null;
      if (scope === "commits") return backend.streamCommits ? () => backend.streamCommits!(stream) : null;
      if (!backend.streamDiff) return null;
      if (scope === "branch" || scope === "since-review") return () => backend.streamDiff!(stream, null, scope);
      return () => backend.streamDiff!(stream, scope === null ? turn : null, null);
    },
    [backend, latest],
  );

  const open = useCallback(
    (target: ChangesTarget, useCached: boolean) => {
      const key = cacheKey(target, latest.current.nav.workspace);
      const cached = useCached ? cache.get(key) : undefined;
      const withLoaded = (t: ChangesTarget, loaded: Loaded, refreshing: boolean): ChangesTarget =>
        Array.isArray(loaded) ? { ...t, steps: loaded, diff: null, refreshing, error: null } : { ...t, diff: loaded, steps: null, refreshing, error: null };
      show(cached ? withLoaded(target, cached, true) : target);
      const load = loaderOf(target);
      if (!load) {
        show({ ...target, error: "These changes cannot be shown here." });
        return;
      }
      load().then(
        (reply) => {
          const fresh = reply as Loaded;
          const kept = cached && sameContent(cached, fresh) ? cached : fresh;
          cache.put(key, kept);
          const now = shown.current;
          if (sameTarget(now, target)) show(withLoaded(now!, kept, false));
        },
        (error: unknown) => {
          const now = shown.current;
          if (sameTarget(now, target)) show({ ...now!, error: error instanceof Error ? error.message : String(error), refreshing: false });
        },
      );
    },
    [cache, latest, loaderOf, show],
  );

  const scopesOf = useCallback(
    (id: string): ScopeId[] => {
      const { nav, content, checkout, account } = latest.current;
      const summary = nav.streams.find((s) => s.id === id);
      const review = content.stream === id ? (content.review as ReviewFacts | null) : null;
      return offeredScopes({
        review,
        own: summary?.own ?? false,
        me: account.me,
        checkedOut: nav.wsState?.stream === id,
        changedFiles: checkout.status?.files.length ?? 0,
        finishedTurn: content.stream === id && content.events.some((event) => event.kind === "turn_end"),
        hasSteps: !!backend.streamSteps,
        hasCommits: !!backend.streamCommits,
      });
    },
    [backend, latest],
  );

  const blank = (title: string): ChangesTarget => ({
    title,
    context: null,
    stream: null,
    scope: null,
    turn: null,
    worktree: false,
    focus: null,
    diff: null,
    steps: null,
    error: null,
    refreshing: false,
  });

  const showChanges = useCallback(
    (stream: string, scope: ScopeId | null, focus: string | null) => {
      const { stream: current, dialogs, content } = latest.current;
      if (current.followed === stream && current.needsCheckout && dialogs.getProject) {
        dialogs.getProject();
        return;
      }
      const offered = scopesOf(stream);
      const chosen = scope && offered.includes(scope) ? scope : offered[0];
      const review = content.stream === stream ? (content.review as ReviewFacts | null) : null;
      setTucked(null);
      open({ ...blank(SCOPE_LABELS[chosen]), stream, scope: chosen, focus, context: chosen === "branch" ? branchContext(review?.head) : null }, true);
    },
    [latest, open, scopesOf],
  );

  const showTurn = useCallback(
    (stream: string, turn: string, focus: string | null) => {
      const events = latest.current.content.stream === stream ? latest.current.content.events : [];
      const start = events.find((event) => event.turn === turn && event.kind === "turn_start");
      const prompt = events.find((event) => event.turn === turn && event.kind === "prompt");
      const context = prompt?.text ? prompt.text.split("\n")[0] : null;
      setTucked(null);
      open({ ...blank(start ? "Turn at " + turnTime(start.wallMs, crowdedMinutes(makerTimes(events)), shortTime) : "This turn"), stream, turn, focus, context }, true);
    },
    [latest, open],
  );

  const showWorktree = useCallback(
    (path: string | null, submodule: string | null) => {
      const { nav } = latest.current;
      const focus = path === null ? null : submodule ? `${submodule.replace(/\/+$/, "")}/${path}` : path;
      const selected = nav.selected;
      if (selected && nav.wsState?.stream === selected && scopesOf(selected).includes("open")) {
        showChanges(selected, "open", focus);
        return;
      }
      setTucked(null);
      open({ ...blank(SCOPE_LABELS.open), worktree: true, focus }, true);
    },
    [latest, open, scopesOf, showChanges],
  );

  const reloadChanges = useCallback(() => {
    const now = shown.current;
    if (!now) return;
    open({ ...now, diff: null, steps: null, error: null, refreshing: false }, false);
    latest.current.checkout.refresh();
    if (now.stream) void latest.current.content.reloadEvents(now.stream);
  }, [latest, open]);

  const tuck = useCallback(() => {
    if (!shown.current) return;
    setTucked({ stream: latest.current.nav.selected, tab: latest.current.nav.tab });
  }, [latest]);

  const tuckedNow = useLatest(tucked);
  const untuck = useCallback(() => {
    const was = tuckedNow.current;
    setTucked(null);
    if (!was) return;
    const { nav } = latest.current;
    if (was.stream && was.stream !== nav.selected) nav.setSelected(was.stream);
    nav.setTab(was.tab);
  }, [latest, tuckedNow]);

  const fileHistory = useCallback(
    (path: string, submodule: string | null) => {
      if (!latest.current.nav.workspace) return;
      const inside = submodule && path.startsWith(submodule.replace(/\/+$/, "") + "/") ? path.slice(submodule.replace(/\/+$/, "").length + 1) : path;
      setHistoryAsk({ path: inside, submodule });
      tuck();
      latest.current.nav.setTab("history");
    },
    [latest, tuck],
  );

  const close = useCallback(() => {
    show(null);
    setTucked(null);
  }, [show]);

  // The whole-branch diff of the selected stream is read ahead once its head settles.
  const fetchedHead = useRef<string | null>(null);
  const selected = deps.nav.selected;
  const review = deps.content.stream === selected ? (deps.content.review as ReviewFacts | null) : null;
  const headPair = review?.head ? `${review.head.head ?? ""}:${review.head.base ?? ""}` : null;
  useEffect(() => {
    if (!selected || !headPair || !backend.streamDiff) return;
    const key = selected + ":branch";
    if (fetchedHead.current === selected + "\0" + headPair && cache.get(key)) return;
    const timer = setTimeout(() => {
      fetchedHead.current = selected + "\0" + headPair;
      backend.streamDiff!(selected, null, "branch").then(
        (reply: Loaded) => {
          if (latest.current.nav.selected !== selected) return;
          cache.put(key, reply);
          backend.prefillArchitecture?.(selected)?.catch?.(() => undefined);
        },
        () => undefined,
      );
    }, PREFETCH_WAIT_MS);
    return () => clearTimeout(timer);
  }, [backend, cache, latest, selected, headPair]);

  // A shown view whose checkout or stream the program says changed is read again,
  // at most once a second, its old content staying in view until the new one is in.
  const openNow = useLatest(open);
  const reloads = useState(
    () =>
      new KeyedThrottle<string>(RELOAD_GAP_MS, () => {
        const now = shown.current;
        if (now) openNow.current({ ...now, focus: null }, true);
      }),
  )[0];
  useEffect(() => () => reloads.stop(), [reloads]);

  // A shown view of the whole branch follows the stream's recorded head, which
  // a teammate's sync moves while nothing changes in this checkout.
  const headShown = useRef<string | null>(null);
  useEffect(() => {
    const before = headShown.current;
    headShown.current = selected && headPair ? selected + "\0" + headPair : null;
    if (!before || !headShown.current || before === headShown.current || !before.startsWith(selected + "\0")) return;
    const now = shown.current;
    if (!now || now.stream !== selected || (now.scope !== "branch" && now.scope !== "since-review")) return;
    reloads.call(cacheKey(now, latest.current.nav.workspace));
  }, [latest, reloads, selected, headPair]);

  const on = useMemo<HandlerMap>(
    () => ({
      "workspace-changed": ({ state }) => {
        const ws = state as WorkspaceState | null;
        if (!ws) return;
        const now = shown.current;
        const workspace = latest.current.nav.workspace;
        const ofCheckout = !!now && (now.worktree || now.scope === "open") && ws.workspace === workspace;
        const ofStream = !!now && !!ws.stream && now.stream === ws.stream && !ofCheckout;
        const shownKey = now && (ofCheckout || ofStream) ? cacheKey(now, workspace) : null;
        // The shown view's copy stays, so that a reload that brings the same content draws nothing new.
        cache.forget((key) => key !== shownKey && (key === "open:" + ws.workspace || (!!ws.stream && key.startsWith(ws.stream + ":"))));
        if (shownKey) reloads.call(shownKey);
      },
      // The views by commit and by turn are made of what the stream recorded,
      // which the watcher may add to without the checkout changing again.
      "stream-changed": ({ stream }) => {
        const now = shown.current;
        if (!now || now.stream !== stream || (now.scope !== "commits" && now.scope !== "turns")) return;
        reloads.call(cacheKey(now, latest.current.nav.workspace));
      },
      "turn-finished": ({ outcome }) => {
        const finished = outcome as TurnOutcome | null;
        const stream = finished?.stream;
        cache.forget((key) => key.startsWith("open:") || (!!stream && key.startsWith(stream + ":")));
        if (!finished || !stream || finished.error || !(finished.changedFiles > 0)) return;
        explainQueue.add({
          backend,
          stream,
          turn: finished.turn,
          about: latest.current.nav.streams.find((one) => one.id === stream)?.title || null,
          plan: () => latest.current.loadPlan(stream),
          // The shown stream's transcript then holds the kept answer.
          answered: (id) => {
            if (latest.current.content.stream === id) void latest.current.content.reloadEvents(id).catch(() => undefined);
          },
        });
      },
    }),
    [backend, cache, latest, reloads],
  );

  return useMemo(
    () => ({ changes, tucked, historyAsk, scopesOf, showChanges, showTurn, showWorktree, reloadChanges, tuck, untuck, fileHistory, close, on }),
    [changes, tucked, historyAsk, scopesOf, showChanges, showTurn, showWorktree, reloadChanges, tuck, untuck, fileHistory, close, on],
  );
}
