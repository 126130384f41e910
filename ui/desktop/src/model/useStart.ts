// Starting work: opening a checkout folder, and asking the agent with no
// project yet.

import { useCallback, useMemo } from "react";

import { errorKind } from "../backend/errors";
import type { Activity, Backend, Errors, Nav, NewStream, Start } from "./app";
import type { AttachmentInput, ProjectView, StreamSummary } from "./types";
import { showLeftOut } from "./useNewStream";

export interface StartDeps {
  backend: Backend;
  errors: Pick<Errors, "guard">;
  nav: Pick<Nav, "refreshStreams" | "openStream" | "setProject" | "setWorkspace">;
  activity: Pick<Activity, "markBusy">;
  newStream: Pick<NewStream, "openNewStreamWith">;
}

const text = (value: unknown): string | null => (typeof value === "string" && value !== "" ? value : null);

// Where an opened folder landed: {project, workspace} as ids and paths, or the
// project record itself, whose checkout is the opened path.
export function placeOf(reply: unknown, path: string): { project: string | null; workspace: string | null } {
  const r = (reply ?? {}) as Record<string, unknown>;
  const inner = r.project && typeof r.project === "object" ? (r.project as Record<string, unknown>) : null;
  const project = text(r.project) ?? text(inner?.id) ?? text(r.id);
  const record = inner ?? r;
  const listed = Array.isArray(record.workspaces) && record.workspaces.some((w) => (w as { path?: unknown })?.path === path);
  const workspace = text(r.workspace) ?? text(record.path) ?? (listed ? path : null) ?? (project !== null ? path : null);
  return { project, workspace };
}

// The workspace of the project that holds the path: the path itself or the checkout it lies in.
export function workspaceHolding(project: ProjectView | null | undefined, path: string): string | null {
  const inside = (folder: string) => path === folder || path.startsWith(folder.endsWith("/") ? folder : folder + "/");
  const holding = (project?.workspaces ?? []).filter((w) => inside(w.path));
  // The innermost checkout, for one nested in another.
  holding.sort((a, b) => b.path.length - a.path.length);
  return holding[0]?.path ?? null;
}

export function useStart({ backend, errors, nav, activity, newStream }: StartDeps): Start {
  const { guard } = errors;
  const { openNewStreamWith } = newStream;
  const { refreshStreams, openStream, setProject, setWorkspace } = nav;
  const { markBusy } = activity;

  const openFolder = useCallback(
    (path: string) =>
      guard(async () => {
        let reply: unknown;
        try {
          reply = await backend.openWorkspace!(path);
        } catch (error) {
          // A folder that is no checkout yet can still have a stream, which makes it a project.
          if (!backend.startStreamInFolder || errorKind(error) !== "not_a_worktree") throw error;
          openNewStreamWith({ folder: path });
          return;
        }
        await refreshStreams();
        const place = placeOf(reply, path);
        if (place.project !== null) setProject(place.project);
        if (place.workspace !== null) setWorkspace(place.workspace);
      }),
    [guard, backend, openNewStreamWith, refreshStreams, setProject, setWorkspace],
  );

  const askAnywhere = useCallback(
    (prompt: string, attachments: AttachmentInput[]) =>
      guard(async () => {
        const stream = (await backend.createStream!("", null)) as StreamSummary;
        await refreshStreams();
        openStream(stream.id);
        markBusy(stream.id, true);
        try {
          await backend.promptAgent!(stream.id, prompt, attachments);
        } catch (error) {
          markBusy(stream.id, false);
          throw error;
        }
      }),
    [guard, backend, refreshStreams, openStream, markBusy],
  );

  const moveStreamTo = useCallback(
    async (stream: string, path: string) => {
      let leftOut: string[] = [];
      const moved = await guard(async () => {
        const started = (await backend.startProject!(path, false)) as { project: ProjectView; leftOut?: string[] };
        const workspace = workspaceHolding(started.project, path) ?? path;
        await backend.moveStream!(stream, workspace);
        await refreshStreams();
        setProject(started.project.id);
        setWorkspace(workspace);
        leftOut = started.leftOut ?? [];
      });
      if (moved) await showLeftOut(backend, leftOut);
      return moved;
    },
    [guard, backend, refreshStreams, setProject, setWorkspace],
  );

  return useMemo(() => ({ openFolder, askAnywhere, moveStreamTo }), [openFolder, askAnywhere, moveStreamTo]);
}
