// The agents card of the open stream, its runs loaded for the stream shown.

import type { AppModel } from "../../model/app";
import type { StreamSummary } from "../../model/types";
import { useStreamAgents } from "../useStreamAgents";
import { AgentsCard } from "./AgentsCard";

export function StreamAgents({ model, stream }: { model: AppModel; stream: StreamSummary }) {
  const activity = model.activity.activity[stream.id] ?? null;
  const agents = useStreamAgents(model.backend, stream.id, stream.eventCount, activity);
  if (!model.backend.streamAgents && agents.length === 0) return null;
  return <AgentsCard agents={agents} onShow={(run) => model.reveal.bringUp(run.event, run.turn)} />;
}
