// The git work of the open checkout: one action at a time, what git said last,
// the undo notice of each checkout, and the branch's known rebase clash. Every
// action is present only when the program serves its command, so the tab offers
// only what can run.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";

import type { GitActionName, GitDone, RepoPaths } from "../git/acts";
import type { AmendPlan } from "../git/commitArea";
import { statusFacts } from "../git/facts";
import type { StatusView } from "../git/types";
import type { Backend, Checkout, Content, CurrentStream, Errors, Git, Nav, Undo, UndoNotice } from "./app";
import { errorText } from "./frame";
import { useLatest } from "./syncedState";
import type { StreamSummary, WorkspaceState } from "./types";

// One commit made by a commit across repositories.
interface RepoCommit {
  submodule: string;
  sha: string;
  branch: string | null;
}

export const NOTICE_MS = 8000;

// A notice as kept per checkout: once a status shows its HEAD, the branch it was
// on and whether the upstream held that commit already, as after a pull.
interface Kept {
  notice: UndoNotice;
  seen: { branch: string | null; held: boolean } | null;
}

const heldUpstream = (status: StatusView): boolean => status.upstream !== null && status.ahead === 0;

// Whether the undo takes the branch off a commit, rather than bringing back set-aside files.
const takesBackCommit = (undo: Undo | null): boolean => undo !== null && (undo.kind === "amend" || (undo.done.head !== null && undo.done.head !== undo.done.was));

// The kept notice after `status`, or null once the offer is over: its branch or
// HEAD moved on, or its commit reached the upstream, where an undo would leave
// the branch behind a commit the remote keeps.
function keptAfter(kept: Kept, status: StatusView): Kept | null {
  if (!kept.seen) return status.head === kept.notice.head ? { ...kept, seen: { branch: status.branch, held: heldUpstream(status) } } : kept;
  if (status.head !== kept.notice.head || status.branch !== kept.seen.branch) return null;
  if (!kept.seen.held && heldUpstream(status) && takesBackCommit(kept.notice.undo)) return null;
  return kept;
}

// Changes that are not offered an undo.
const NO_UNDO = new Set(["undo", "copy-to-branch", "stash", "unstash", "drop-stash"]);

export interface GitDeps {
  backend: Backend;
  nav: Pick<Nav, "workspace" | "selected" | "refreshStreams" | "adoptWorkspace" | "storeWorkspace" | "showStream">;
  checkout: Pick<Checkout, "status" | "refresh">;
  content: Pick<Content, "reloadEvents">;
  errors: Pick<Errors, "setError">;
  stream: Pick<CurrentStream, "gitStream" | "checkoutStream">;
  // Whether the stream is the author's own.
  isOwn(stream: StreamSummary): boolean;
  prompt?(stream: string, text: string): Promise<boolean>;
}

// What an action that answers no GitDone noted before it ran.
interface Noted {
  start: string | null;
  what: (head: string) => string;
  keepsFiles: boolean;
}

interface Run<T> {
  clear?: boolean;
  // Failures go to the error bar only.
  quiet?: boolean;
  output?(answer: T): string | null;
  after?(answer: T, workspace: string): unknown;
  note?: Omit<Noted, "start">;
}

const startOf = (status: StatusView | null): string | null => status?.operationInfo?.start ?? status?.head ?? null;
const short = (sha: string, n = 10) => sha.slice(0, n);

export function useGit(deps: GitDeps): Git {
  const { backend, checkout, errors, isOwn } = deps;
  const [working, setWorking] = useState(false);
  const [output, setOutput] = useState<string | null>(null);
  const [notices, setNotices] = useState<Record<string, Kept>>({});
  const [clashOf, setClashOf] = useState<{ workspace: string; branch: string | null; head: string | null; paths: string[] } | null>(null);
  const noted = useRef(new Map<string, Noted>());
  const latest = useLatest(deps);
  const { setError } = errors;
  const refresh = checkout.refresh;

  const setNotice = useCallback((workspace: string, notice: UndoNotice | null) => {
    setNotices((old) => {
      const next = { ...old };
      if (notice) next[workspace] = { notice, seen: null };
      else delete next[workspace];
      return next;
    });
  }, []);

  const run = useCallback(
    async <T>(task: (workspace: string) => Promise<T>, options: Run<T> = {}): Promise<T | undefined> => {
      const workspace = latest.current.nav.workspace;
      if (!workspace) return undefined;
      setWorking(true);
      if (options.clear) setOutput(null);
      if (options.note) noted.current.set(workspace, { ...options.note, start: startOf(latest.current.checkout.status) });
      let answer: T;
      try {
        answer = await task(workspace);
      } catch (error) {
        const text = errorText(error);
        if (!options.quiet) setOutput(text);
        setError(text);
        noted.current.delete(workspace);
        setWorking(false);
        refresh();
        return undefined;
      }
      const said = options.output?.(answer);
      if (said !== undefined && said !== null) setOutput(said);
      setWorking(false);
      refresh();
      await options.after?.(answer, workspace);
      return answer;
    },
    [latest, setError, refresh],
  );

  const readState = useCallback(
    async (workspace: string, adopt: boolean) => {
      const state = (await latest.current.backend.workspaceState?.(workspace).catch(() => null)) as WorkspaceState | null | undefined;
      if (!state || latest.current.nav.workspace !== workspace) return;
      if (adopt) latest.current.nav.adoptWorkspace(state, false);
      else latest.current.nav.storeWorkspace(state);
    },
    [latest],
  );

  // A later status whose HEAD moved off a noted start shows what the action did.
  const status = checkout.status;
  useEffect(() => {
    // The status is always the open checkout's: the checkout controller drops any other.
    const key = latest.current.nav.workspace;
    const was = key ? noted.current.get(key) : undefined;
    if (!key || !was || !status || status.operation !== null || status.head === null || status.head === was.start) return;
    noted.current.delete(key);
    const head = status.head;
    setNotice(key, {
      what: was.what(head),
      head,
      undo: was.start ? { kind: "change", done: { head, was: was.start, keepsFiles: was.keepsFiles, conflicts: [], restore: null, root: null } } : null,
    });
  }, [status, latest, setNotice]);

  // Each status of the open checkout keeps its notice, or ends the offer for good.
  useEffect(() => {
    const key = latest.current.nav.workspace;
    if (!key || !status) return;
    setNotices((old) => {
      const kept = old[key];
      if (!kept) return old;
      const next = keptAfter(kept, status);
      if (next === kept) return old;
      const all = { ...old };
      if (next) all[key] = next;
      else delete all[key];
      return all;
    });
  }, [status, latest]);

  const workspace = deps.nav.workspace;
  const stored = workspace ? (notices[workspace]?.notice ?? null) : null;
  const notice = stored && status && status.head === stored.head ? stored : null;
  const dismissNotice = useCallback(() => {
    const open = latest.current.nav.workspace;
    if (open) setNotice(open, null);
  }, [latest, setNotice]);
  useEffect(() => {
    if (!stored || stored.undo || !workspace) return;
    const timer = setTimeout(() => setNotice(workspace, null), NOTICE_MS);
    return () => clearTimeout(timer);
  }, [stored, workspace, setNotice]);

  const clash =
    clashOf && status && clashOf.workspace === workspace && clashOf.branch === status.branch && clashOf.head === status.head ? clashOf.paths : null;

  const { gitStream, checkoutStream } = deps.stream;
  const ownStream = gitStream && isOwn(gitStream) ? gitStream : null;
  const prompt = deps.prompt;

  const methods = useMemo(() => {
    const b = backend;
    const stateAfter = (name: GitActionName) => (_: unknown, ws: string) => readState(ws, name !== "continue" && name !== "abort");
    const streamsAfter = async (ws: string) => {
      const { nav, content } = latest.current;
      await nav.refreshStreams();
      if (nav.selected) await content.reloadEvents(nav.selected);
      void readState(ws, false);
    };
    const action: Git["action"] = b.gitAction
      ? async (name, branch = null, from = null, undoText) =>
          (await run<string>(
            (ws) => b.gitAction!(ws, name, branch, from) as Promise<string>,
            {
              clear: true,
              output: (answer) => (typeof answer === "string" && answer !== "" ? answer : name + ": done"),
              after: stateAfter(name),
              ...(undoText ? { note: { what: () => undoText, keepsFiles: false } } : {}),
            },
          )) !== undefined
      : undefined;
    const change: Git["change"] = b.gitChange
      ? async (change, what) => {
          const resolving = (() => {
            const s = latest.current.checkout.status;
            return s ? statusFacts(s).resolving : false;
          })();
          const done = await run((ws) => b.gitChange!(ws, change, latest.current.stream.gitStream?.id ?? null) as Promise<GitDone>, {
            output: (d) => (d.conflicts.length > 0 ? "Stopped on conflicts: " + d.conflicts.join(", ") : null),
            after: async (d, ws) => {
              if (d.conflicts.length > 0) setNotice(ws, null);
              else {
                const undoable = !NO_UNDO.has(change.kind) && !resolving && ((d.head !== null && d.was !== null && d.head !== d.was) || !!d.restore);
                setNotice(ws, { what: typeof what === "function" ? what(d) : what, head: d.head, undo: undoable ? { kind: "change", done: d } : null });
              }
              await streamsAfter(ws);
            },
          });
          return done ?? null;
        }
      : undefined;
    const afterCommit = async (sha: string | null) => {
      const { nav, content } = latest.current;
      await nav.refreshStreams();
      const selected = nav.selected;
      if (selected && selected === latest.current.stream.gitStream?.id && sha) await content.reloadEvents(selected);
    };
    return {
      action,
      change,
      switchBranch: b.gitAction
        ? async (branch: string) =>
            (await run((ws) => b.gitAction!(ws, "switch", branch, null) as Promise<string>, { quiet: true, after: (_, ws) => readState(ws, true) })) !==
            undefined
        : undefined,
      rebase: b.gitRebase
        ? async () => {
            const target = latest.current.checkout.status?.target;
            if (!target) return false;
            const answer = await run((ws) => b.gitRebase!(ws, target) as Promise<string | string[]>, {
              quiet: true,
              note: { what: () => "Rebased onto " + target + ".", keepsFiles: false },
              output: (reply) => {
                const paths = conflictPaths(reply);
                return paths.length > 0 ? "Stopped on conflicts: " + paths.join(", ") : "Rebased onto " + target + ".";
              },
              after: (reply, ws) => {
                const paths = conflictPaths(reply);
                if (paths.length === 0) return;
                noted.current.delete(ws);
                const s = latest.current.checkout.status;
                setClashOf({ workspace: ws, branch: s?.branch ?? null, head: s?.head ?? null, paths });
              },
            });
            return answer !== undefined;
          }
        : undefined,
      updateSubmodules: b.gitUpdateSubmodules
        ? async (paths: string[]) =>
            (await run((ws) => b.gitUpdateSubmodules!(ws, paths) as Promise<string>, { clear: true, output: (a) => a || "The submodules are in step." })) !==
            undefined
        : undefined,
      commit: b.gitCommit
        ? async (message: string, paths: string[] | null, files: number) =>
            (await run((ws) => b.gitCommit!(ws, message, latest.current.stream.gitStream?.id ?? null, paths) as Promise<string>, {
              quiet: true,
              note: { what: (head) => "Committed " + files + (files === 1 ? " file" : " files") + " as " + head.slice(0, 7) + ".", keepsFiles: true },
              output: (sha) => "Committed " + short(sha),
              after: (sha) => afterCommit(sha),
            })) !== undefined
        : undefined,
      commitRepos: b.gitCommitRepos
        ? async (message: string, branch: string | null, selections: RepoPaths[]) =>
            (await run(
              (ws) => b.gitCommitRepos!(ws, message, branch, selections, latest.current.stream.gitStream?.id ?? null) as Promise<RepoCommit[]>,
              {
                quiet: true,
                output: (made) => made.map((c) => "Committed " + short(c.sha) + " in " + (c.submodule || "the top level")).join("\n"),
                after: (made, ws) => {
                  setNotice(ws, null);
                  return afterCommit(made[0]?.sha ?? null);
                },
              },
            )) !== undefined
        : undefined,
      amend: b.gitAmend
        ? async (plan: AmendPlan, what: string) =>
            (await run((ws) => b.gitAmend!(ws, plan) as Promise<{ sha: string; was: string }>, {
              quiet: true,
              after: async (done, ws) => {
                setNotice(ws, { what, head: done.sha, undo: b.gitUndoAmend ? { kind: "amend", amended: done.sha, was: done.was } : null });
                await latest.current.nav.refreshStreams();
              },
            })) !== undefined
        : undefined,
      squash: b.gitSquash
        ? async (target: string, message: string, commits: number) =>
            (await run((ws) => b.gitSquash!(ws, target, message) as Promise<string>, {
              quiet: true,
              note: { what: (head) => "Squashed " + commits + " commits into " + head.slice(0, 7) + ".", keepsFiles: true },
              output: (sha) => "Squashed into " + short(sha) + ". If the branch was pushed before, push it with force.",
              after: () => latest.current.nav.refreshStreams(),
            })) !== undefined
        : undefined,
    };
  }, [backend, run, readState, latest, setNotice]);

  const undo = useMemo<Git["undo"]>(() => {
    const u = notice?.undo;
    if (!u) return undefined;
    if (u.kind === "amend") {
      if (!backend.gitUndoAmend) return undefined;
      return async () => {
        const done = await run((ws) => backend.gitUndoAmend!(ws, u.amended, u.was) as Promise<null>, {
          quiet: true,
          after: () => latest.current.nav.refreshStreams(),
        });
        if (done === undefined) return false;
        dismissNotice();
        return true;
      };
    }
    const change = methods.change;
    if (!change) return undefined;
    return async () => {
      const done = await change({ kind: "undo", done: u.done }, "Undone.");
      if (!done) return false;
      dismissNotice();
      return true;
    };
  }, [notice, backend, run, latest, methods.change, dismissNotice]);

  const pushAll = useMemo<Git["pushAll"]>(() => {
    if (!backend.gitPushRepos || !checkoutStream) return undefined;
    const id = checkoutStream.id;
    return async () => (await run((ws) => backend.gitPushRepos!(ws, id) as Promise<string>, { output: (a) => a })) !== undefined;
  }, [backend, checkoutStream, run]);

  const agent = useMemo(() => {
    if (!ownStream) return { askAgent: undefined, resolveConflicts: undefined };
    const id = ownStream.id;
    const show = () => latest.current.nav.showStream(id);
    return {
      askAgent: prompt && backend.promptAgent
        ? async (text: string) => {
            show();
            return prompt(id, text);
          }
        : undefined,
      resolveConflicts: backend.resolveConflicts
        ? async (files: string[]) => {
            show();
            try {
              await backend.resolveConflicts!(id, files);
            } catch (error) {
              setError(errorText(error));
              return false;
            }
            await latest.current.content.reloadEvents(id);
            return true;
          }
        : undefined,
    };
  }, [ownStream, prompt, backend, latest, setError]);

  return useMemo(
    () => ({ working, output, notice, dismissNotice, clash, ...methods, undo, pushAll, ...agent }),
    [working, output, notice, dismissNotice, clash, methods, undo, pushAll, agent],
  );
}

// git_rebase answers its text; the paths it stopped on come as a list when it did not rebase.
function conflictPaths(reply: unknown): string[] {
  if (Array.isArray(reply)) return reply.filter((p): p is string => typeof p === "string");
  const conflicts = (reply as { conflicts?: unknown } | null)?.conflicts;
  return Array.isArray(conflicts) ? conflicts.filter((p): p is string => typeof p === "string") : [];
}
