// The new-stream flow: the dialog's state while it is open (a folder to
// preselect, a preset, where a new checkout would go) and the four ways a
// stream starts from it.

import { useCallback, useMemo, useRef, useState } from "react";

import type { Activity, Backend, Checkout, Errors, Nav, NewStream, NewStreamOpening, NewStreamPreset, StartName } from "./app";
import { errorText } from "./frame";
import { useLatest } from "./syncedState";
import type { CheckoutPlace, StreamSummary } from "./types";
import { stateNow } from "./useNav";

export interface NewStreamDeps {
  backend: Backend;
  errors: Pick<Errors, "guard" | "setError">;
  nav: Pick<
    Nav,
    "project" | "workspace" | "refreshStreams" | "openStream" | "setProject" | "setWorkspace" | "adoptWorkspace"
  >;
  checkout: Pick<Checkout, "refresh">;
  activity: Pick<Activity, "markBusy">;
}

// The answer of `start_stream_in_folder`.
interface StartedInFolder {
  stream: StreamSummary;
  leftOut: string[];
}

export const LEFT_OUT_TITLE = "Kept out of the first commit";

// What a folder's first commit left out, as the notice says it.
export function leftOutBody(leftOut: string[]): string {
  return "Files that look like secrets, or are over 10 MB, stay only on disk: " + leftOut.join(", ");
}

// Shows what a new project's first commit left out as a notice tied to no stream,
// which looking at the stream would close at once. A notice is a courtesy: its
// failure is no failure of the start.
export async function showLeftOut(backend: Backend, leftOut: readonly string[]): Promise<void> {
  if (leftOut.length === 0 || !backend.showNotice) return;
  await Promise.resolve(backend.showNotice(LEFT_OUT_TITLE, leftOutBody([...leftOut]), null, true)).catch(() => undefined);
}

export const SHARE_POLICY: NewStreamPreset = {
  heading: "Share your policy with the team",
  text:
    "A new stream on a new branch: its agent adds your own policy and skills to the repository (.quorvell/policy.toml and .claude/skills), " +
    "for the team to review like any change. Quorvell goes by your own copy until they land.",
  title: "Share the review policy with the team",
  branch: "quorvell/review-policy",
  prompt:
    "Share my own review policy for this project with the team: the personal_policy tool of the quorvell MCP server says where it is. " +
    "Copy its policy.toml to .quorvell/policy.toml, and each skill in its skills folder to .claude/skills/<name>/SKILL.md, as they are, " +
    "so the policy's skill names still match. Show me what you added, then commit it with a message saying the team's review policy " +
    "and its skills are added.",
};

export function useNewStream({ backend, errors, nav, checkout, activity }: NewStreamDeps): NewStream {
  const [open, setOpen] = useState(false);
  const [initialFolder, setInitialFolder] = useState<string | null>(null);
  const [preset, setPreset] = useState<NewStreamPreset | null>(null);
  const [place, setPlace] = useState<CheckoutPlace | null>(null);
  // Each opening looks the place up again; a late answer for an earlier one is dropped.
  const opening = useRef(0);
  const { guard, setError } = errors;
  const { refreshStreams, openStream, setProject, setWorkspace, adoptWorkspace } = nav;
  const { markBusy } = activity;
  const refreshStatus = checkout.refresh;
  const where = useLatest({ project: nav.project, workspace: nav.workspace });

  const openNewStreamWith = useCallback(
    ({ folder = null, preset = null }: NewStreamOpening) => {
      const at = ++opening.current;
      setInitialFolder(folder);
      setPreset(preset);
      setPlace(null);
      setOpen(true);
      const { project } = where.current;
      if (project === null || !backend.checkoutPlace) return;
      Promise.resolve(backend.checkoutPlace(project)).then(
        (found) => at === opening.current && setPlace(found as CheckoutPlace),
        () => undefined,
      );
    },
    [backend, where],
  );
  const openNewStream = useCallback(() => openNewStreamWith({}), [openNewStreamWith]);
  const close = useCallback(() => {
    opening.current++;
    setOpen(false);
  }, []);

  // The stream is there once its start worked: a prompt that fails shows its
  // error but does not undo that, so the dialog closes all the same.
  const ask = useCallback(
    async (stream: string, prompt: string | null) => {
      if (!prompt) return;
      markBusy(stream, true);
      try {
        await backend.promptAgent!(stream, prompt, []);
      } catch (error) {
        markBusy(stream, false);
        setError(errorText(error));
      }
    },
    [backend, markBusy, setError],
  );

  const started = useCallback(
    async (work: () => Promise<unknown>) => {
      const done = await guard(work);
      if (done) close();
      return done;
    },
    [guard, close],
  );

  const startStream = useCallback(
    (title: string, start: StartName, branch: string | null, from: string | null, prompt: string | null) =>
      started(async () => {
        const { workspace } = where.current;
        const stream = (await backend.startStream!(workspace, title, start, branch, from)) as StreamSummary;
        // The checkout is on its new branch now. Its state is taken with the
        // stream shown, so the stream never shows on the branch it left.
        const state = await stateNow(backend, workspace);
        await refreshStreams();
        if (state) adoptWorkspace(state, false);
        openStream(stream.id);
        refreshStatus();
        await ask(stream.id, prompt);
      }),
    [started, where, backend, refreshStreams, openStream, adoptWorkspace, refreshStatus, ask],
  );

  const startStreamInCheckout = useCallback(
    (folder: string, title: string, branch: string, prompt: string) =>
      started(async () => {
        const stream = (await backend.startStreamInCheckout!(where.current.project, folder, title, branch || null)) as StreamSummary;
        await refreshStreams();
        openStream(stream.id);
        await ask(stream.id, prompt);
      }),
    [started, backend, where, refreshStreams, openStream, ask],
  );

  const startStreamInFolder = useCallback(
    (folder: string, title: string) =>
      started(async () => {
        const { stream, leftOut } = (await backend.startStreamInFolder!(folder, title, null)) as StartedInFolder;
        await refreshStreams();
        if (stream.project !== null) setProject(stream.project);
        setWorkspace(stream.repo ?? folder);
        openStream(stream.id);
        await showLeftOut(backend, leftOut);
      }),
    [started, backend, refreshStreams, setProject, setWorkspace, openStream],
  );

  const startStreamAnywhere = useCallback(
    (title: string) =>
      started(async () => {
        const stream = (await backend.createStream!(title, null)) as StreamSummary;
        await refreshStreams();
        openStream(stream.id);
      }),
    [started, backend, refreshStreams, openStream],
  );

  return useMemo(
    () => ({
      open,
      initialFolder,
      preset,
      place,
      openNewStream,
      openNewStreamWith,
      close,
      startStream,
      startStreamInCheckout,
      startStreamInFolder,
      startStreamAnywhere,
    }),
    [open, initialFolder, preset, place, openNewStream, openNewStreamWith, close, startStream, startStreamInCheckout, startStreamInFolder, startStreamAnywhere],
  );
}
