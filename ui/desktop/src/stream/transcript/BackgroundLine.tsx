// Work the agent left running after its turn: a command, or subagents.

import type { ActivityView } from "../../model/types";
import { LogTail } from "./LogTail";
import { OneLineCode, useTick } from "./parts";
import { elapsed, runningSubagents } from "./text";

export function BackgroundLine({ activity }: { activity: ActivityView }) {
  useTick(activity.sinceMs !== null);
  const since = activity.sinceMs !== null ? ` · ${elapsed(Date.now() - activity.sinceMs)}` : "";
  return (
    <div className="background-line">
      <span className="dot armed" aria-hidden="true" />
      {runningSubagents(activity) > 0 ? (
        <>
          Works on in the background: {activity.detail}
          {since} · the stream shows what they do as they do it
        </>
      ) : (
        <>
          Still running in the background: <OneLineCode text={activity.detail} />
          {since} · the agent carries on when it finishes
        </>
      )}
      {activity.log && <LogTail log={activity.log} lines={activity.tail} />}
    </div>
  );
}
