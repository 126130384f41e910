// The stream page's actions: talking to the agent, notes, undo, and the stream's
// own management (rename, hide, follow, move, compress, continue in a new stream).
// Each runs under the error bar's guard unless said otherwise, and refreshes what
// it changed.

import { useMemo, useRef, useState } from "react";

import type { AccountState, Actions, Activity, Backend, Checkout, Content, Direction, Errors, Nav, Sessions } from "../model/app";
import type { HandlerMap } from "../model/hub";
import { useSyncedState } from "../model/syncedState";
import type { AttachmentInput, StreamSummary, TurnOutcome } from "../model/types";

export const COMPRESSING = "Compressing the context…";
export const SUMMARIZING = "Summarizing this stream for the new one…";
export const KEPT_AFTER_UNDO = "Undone. Kept as they are, because they changed after the turn: ";

export interface ActionsDeps {
  backend: Backend;
  errors: Pick<Errors, "guard" | "setError">;
  nav: Pick<Nav, "selected" | "workspace" | "streams" | "refreshStreams" | "leaveStream" | "showStream" | "setBrowsing">;
  activity: Pick<Activity, "markBusy" | "refreshActivity" | "markSeen">;
  content: Pick<Content, "reloadEvents" | "setReview">;
  sessions: Pick<Sessions, "dropSession">;
  checkout: Pick<Checkout, "refresh">;
  account: Pick<AccountState, "refreshRemote">;
}

interface UndoOutcome {
  turn: string;
  restored: string[];
  kept: string[];
}

const texts = (value: unknown): string[] => (Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : []);

export function useActions(deps: ActionsDeps): Actions {
  const [streamWork, setStreamWork] = useState<string | null>(null);
  const [queued, setQueued] = useState<Record<string, string[]>>({});
  const [directions, setDirections, directionsRef] = useSyncedState<Record<string, Direction[]>>({});
  const latest = useRef(deps);
  latest.current = deps;

  const operations = useMemo(() => {
    const d = () => latest.current;
    const guard = (task: () => unknown) => d().errors.guard(task);
    const storeQueue = (stream: string, list: string[]) => setQueued((old) => ({ ...old, [stream]: list }));

    // A direction shows from the moment it is sent until the program says what became
    // of it, which may take until the agent has its answer to a plan or a question.
    let lastDirection = 0;
    const changeDirections = (stream: string, change: (list: Direction[]) => Direction[]) =>
      setDirections((old) => ({ ...old, [stream]: change(old[stream] ?? []) }));
    // One that reached the agent goes; one that did not goes back to the box.
    const settle = (stream: string, id: number, delivered: boolean) =>
      changeDirections(stream, (list) => (delivered ? list.filter((d) => d.id !== id) : list.map((d) => (d.id === id ? { ...d, failed: true } : d))));

    // Operations on the selected stream do nothing while none is selected.
    const onSelected = (task: (stream: string) => unknown) => {
      const stream = d().nav.selected;
      return stream === null ? Promise.resolve(false) : guard(() => task(stream));
    };

    // A long action shows in the header while it runs.
    const long = async (work: string, task: () => Promise<boolean>) => {
      setStreamWork(work);
      try {
        return await task();
      } finally {
        setStreamWork(null);
      }
    };

    const promptAgent = async (stream: string, text: string, attachments: AttachmentInput[]) => {
      const { backend, activity } = d();
      activity.markBusy(stream, true);
      try {
        await backend.promptAgent!(stream, text, attachments);
        // A read of the agent's activity sent before the prompt arrived may answer
        // idle after this; one read after it keeps the box busy while the agent starts.
        activity.refreshActivity(stream);
      } catch (error) {
        // A refused prompt started no turn; the box must not stay in its busy form.
        activity.markBusy(stream, false);
        throw error;
      }
    };

    const addFromTeam = async (stream: string) => {
      const { backend, nav } = d();
      const listed: StreamSummary | undefined = nav.streams.find((s) => s.id === stream);
      if (listed?.hidden) await backend.setHidden!(stream, false);
      else if (!listed) await backend.followStream!(stream);
      await nav.refreshStreams();
    };

    const on: HandlerMap = {
      "turn-finished": (message) => {
        const stream = (message.outcome as Partial<TurnOutcome> | null)?.stream;
        const read = d().backend.queuedMessages;
        if (typeof stream !== "string" || !read) return;
        read(stream).then(
          (list: unknown) => storeQueue(stream, texts(list)),
          () => undefined,
        );
      },
    };

    return {
      on,
      prompt: (stream: string, text: string, attachments: AttachmentInput[]) => guard(() => promptAgent(stream, text, attachments)),
      ask: (text: string, attachments: AttachmentInput[]) => onSelected((stream) => promptAgent(stream, text, attachments)),
      followUp: async (stream: string, text: string, attachments: AttachmentInput[]) => {
        const id = ++lastDirection;
        changeDirections(stream, (list) => [...list, { id, text, attachments, failed: false }]);
        let delivered = false;
        const ok = await guard(async () => {
          const { backend, activity, content } = d();
          const reply = await backend.followUp!(stream, text, attachments);
          delivered = true;
          if (reply === "started") activity.markBusy(stream, true);
          storeQueue(stream, texts(await backend.queuedMessages!(stream)));
          settle(stream, id, true);
          await content.reloadEvents(stream);
        });
        settle(stream, id, delivered);
        return ok;
      },
      takeBack: (stream: string) => {
        const failed = (directionsRef.current[stream] ?? []).filter((d) => d.failed);
        if (failed.length > 0) changeDirections(stream, (list) => list.filter((d) => !d.failed));
        return failed;
      },
      dropQueued: (stream: string) =>
        guard(async () => {
          await d().backend.dropQueued!(stream);
          storeQueue(stream, []);
        }),
      note: (text: string) =>
        onSelected(async (stream) => {
          const { backend, content, nav } = d();
          await backend.postChat!(stream, text);
          await content.reloadEvents(stream);
          await nav.refreshStreams();
        }),
      undo: () =>
        onSelected(async (stream) => {
          const { backend, errors, sessions, content, checkout } = d();
          const outcome = (await backend.undoTurn!(stream)) as Partial<UndoOutcome> | null;
          const kept = texts(outcome?.kept);
          if (kept.length > 0) errors.setError(KEPT_AFTER_UNDO + kept.join(", "));
          sessions.dropSession(stream);
          await content.reloadEvents(stream);
          checkout.refresh();
        }),
      redoDetour: async (stream: string, detour: string, pitfalls: boolean) => {
        const { backend, activity, sessions, content } = d();
        activity.markBusy(stream, true);
        try {
          await backend.redoDetour!(stream, detour, pitfalls);
        } catch (error) {
          activity.markBusy(stream, false);
          throw error;
        }
        sessions.dropSession(stream);
        await content.reloadEvents(stream);
      },
      compress: () =>
        long(COMPRESSING, () =>
          onSelected(async (stream) => {
            const { backend, sessions, content } = d();
            await backend.compressStream!(stream);
            sessions.dropSession(stream);
            await content.reloadEvents(stream);
          }),
        ),
      newFrom: () => {
        const { workspace, selected } = d().nav;
        if (workspace === null || selected === null) return Promise.resolve(false);
        return long(SUMMARIZING, () =>
          guard(async () => {
            const { backend, nav } = d();
            const made = (await backend.newStreamFrom!(selected, workspace)) as StreamSummary;
            await nav.refreshStreams();
            nav.showStream(made.id);
          }),
        );
      },
      rename: (title: string) =>
        onSelected(async (stream) => {
          const { backend, nav } = d();
          await backend.renameStream!(stream, title);
          await nav.refreshStreams();
        }),
      continueHere: () => {
        const workspace = d().nav.workspace;
        if (workspace === null) return Promise.resolve(false);
        return onSelected(async (stream) => {
          const { backend, sessions, nav } = d();
          await backend.moveStream!(stream, workspace);
          sessions.dropSession(stream);
          await nav.refreshStreams();
        });
      },
      reviewStream: (verdict: string, note: string | null) =>
        onSelected(async (stream) => {
          const { backend, content } = d();
          const review = await backend.review!(stream, verdict, note);
          content.setReview(typeof review === "object" && review !== null ? (review as Record<string, unknown>) : null);
          await content.reloadEvents(stream);
        }),
      follow: (stream: string) =>
        guard(async () => {
          const { backend, nav } = d();
          await backend.followStream!(stream);
          await nav.refreshStreams();
          nav.showStream(stream);
        }),
      hide: (stream: string, hidden: boolean) =>
        guard(async () => {
          const { backend, nav, account } = d();
          await backend.setHidden!(stream, hidden);
          if (hidden && nav.selected === stream) await nav.leaveStream(stream);
          await nav.refreshStreams();
          account.refreshRemote();
        }),
      addFromTeam: (stream: string) => guard(() => addFromTeam(stream)),
      // A failed add still ends browsing on the stream, as it was asked for.
      openFromTeam: (stream: string) =>
        guard(async () => {
          try {
            await addFromTeam(stream);
          } finally {
            const { nav } = d();
            nav.setBrowsing(false);
            nav.showStream(stream);
          }
        }),
    };
  }, [setDirections, directionsRef]);

  return useMemo(() => ({ streamWork, queued, directions, ...operations }), [streamWork, queued, directions, operations]);
}
