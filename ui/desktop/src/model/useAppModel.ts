// Builds the application model from the backend and the main area's views drawn
// so far: every controller in the model's order, one batcher for background
// updates, the activity proxy, and the event hub that hands each page message to
// the controllers.

import { useCallback, useEffect, useMemo, useState } from "react";

import { useActions } from "../stream/actions";
import { useContent } from "../stream/content";
import { useFailures } from "../stream/failures";
import { loadPlan as loadPlanOf } from "../stream/plan";
import { usePermissions } from "../stream/permissions";
import { useReveal } from "../stream/reveal";
import { useSessions } from "../stream/sessions";
import { ActivityCount, withActivity } from "./activity";
import type { AppModel, Backend, Views } from "./app";
import { useEventHub, type HandlerMap } from "./hub";
import { UpdateBatcher, watchTyping } from "./pacing";
import { useLatest } from "./syncedState";
import type { StreamSummary, TurnOutcome } from "./types";
import { useAccount } from "./useAccount";
import { useActivity } from "./useActivity";
import { useChanges } from "./useChanges";
import { useCheckout } from "./useCheckout";
import { isMine, useCurrentStream } from "./useCurrentStream";
import { useDialogs } from "./useDialogs";
import { useErrors } from "./useErrors";
import { useGit } from "./useGit";
import { useGitProblem } from "./useGitProblem";
import { useNav } from "./useNav";
import { useNewStream } from "./useNewStream";
import { useNotices } from "./useNotices";
import { usePanels } from "./usePanels";
import { usePreferences } from "./usePreferences";
import { useStart } from "./useStart";
import { useSubmoduleBranches } from "./useSubmoduleBranches";
import { useUpdates } from "./useUpdates";

export function useAppModel(raw: Backend, views: Views): AppModel {
  const [showActivity, setShowActivity] = useState(false);
  const count = useState(() => new ActivityCount(setShowActivity))[0];
  const backend = useMemo(() => withActivity(raw, count), [raw, count]);
  const batcher = useState(() => new UpdateBatcher())[0];
  const { batchUpdate } = batcher;
  useEffect(() => {
    const stopTyping = watchTyping(batcher);
    return () => {
      stopTyping();
      batcher.stop();
      count.stop();
    };
  }, [batcher, count]);

  const errors = useErrors(backend);
  const { guard } = errors;
  const nav = useNav({ backend, errors, batchUpdate });
  const activity = useActivity({ backend, nav, batchUpdate });
  const checkout = useCheckout({ backend, nav, errors, batchUpdate });
  const reveal = useReveal();
  const content = useContent({ backend, selected: nav.selected, guard, activity, reveal, batchUpdate });
  const failures = useFailures({ activity });
  // The current stream tells own streams apart by the account, so the account comes first.
  const account = useAccount({ backend, errors, nav });
  const stream = useCurrentStream({ backend, nav, account, checkout });
  const submoduleBranches = useSubmoduleBranches({ backend, nav, stream, checkout });
  const updates = useUpdates({ backend, account });
  const sessions = useSessions({ backend, errors, current: stream.current, batchUpdate });
  const streams = useLatest(nav.streams);
  const streamTitle = useCallback((id: string) => streams.current.find((s) => s.id === id)?.title, [streams]);
  const notices = useNotices({ backend, selected: nav.selected, tab: nav.tab });
  const permissions = usePermissions({ backend, guard, selected: nav.selected, streamTitle, notify: notices.notify });
  const dialogs = useDialogs({ backend });
  const gitProblem = useGitProblem(backend);
  const newStream = useNewStream({ backend, errors, nav, checkout, activity });
  const start = useStart({ backend, errors, nav, activity, newStream });
  const actions = useActions({ backend, errors, nav, activity, content, sessions, checkout, account });
  const planContent = useLatest(content);
  const loadPlan = useCallback(
    (id: string) => loadPlanOf(backend, id, streams.current, planContent.current),
    [backend, streams, planContent],
  );
  const changes = useChanges({ backend, nav, content, checkout, stream, account, dialogs, loadPlan });
  const ownership = useLatest(account);
  const isOwn = useCallback((s: StreamSummary) => isMine(s, ownership.current), [ownership]);
  const { prompt } = actions;
  const promptText = useCallback((id: string, text: string) => prompt(id, text, []), [prompt]);
  const git = useGit({ backend, nav, checkout, content, errors, stream, isOwn, prompt: promptText });
  const preferences = usePreferences();
  const panels = usePanels(preferences.changesPanel && nav.workspace !== null && !stream.unplaced);

  const { setError } = errors;
  const turnErrors = useMemo<HandlerMap>(
    () => ({
      "turn-finished": ({ outcome }) => {
        const error = (outcome as TurnOutcome | null)?.error;
        if (error) setError(error);
      },
    }),
    [setError],
  );
  useEventHub(raw, [
    nav.on,
    checkout.on,
    content.on,
    activity.on,
    notices.on,
    failures.on,
    permissions.on,
    sessions.on,
    account.on,
    dialogs.on,
    actions.on,
    changes.on,
    turnErrors,
  ]);

  return {
    backend,
    views,
    showActivity,
    errors,
    nav,
    activity,
    checkout,
    content,
    failures,
    stream,
    submoduleBranches,
    account,
    updates,
    sessions,
    permissions,
    dialogs,
    gitProblem,
    newStream,
    start,
    actions,
    reveal,
    changes,
    git,
    changesPanel: preferences.changesPanel,
    setChangesPanel: preferences.setChangesPanel,
    panels,
    theme: preferences.theme,
    setTheme: preferences.setTheme,
    keptGone: preferences.keptGone,
    keepGone: preferences.keepGone,
    batchUpdate,
    loadPlan,
  };
}
