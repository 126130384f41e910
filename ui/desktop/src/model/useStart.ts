// Starting work: opening a checkout folder, and asking the agent with no
// project yet.

import { useCallback, useMemo } from "react";

import type { Activity, Backend, Errors, Nav, NewStream, Start } from "./app";
import { errorText } from "./frame";
import type { AttachmentInput, StreamSummary } from "./types";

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
          if (!backend.startStreamInFolder || !errorText(error).includes(" is not a git worktree")) throw error;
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

  return useMemo(() => ({ openFolder, askAnywhere }), [openFolder, askAnywhere]);
}
