// The Agent list of the session bar: which agent works in the stream.

import { useState } from "react";

import { PickList } from "../../app/PickList";
import type { AgentChoice, SessionView } from "../../model/types";
import { agentGroups, MORE_AGENTS } from "./usage";

export interface AgentPickerProps {
  session: SessionView;
  busy: boolean;
  onAgent: (id: string) => void;
  onMoreAgents?: (id: string | null) => void;
}

const entry = (agent: AgentChoice, onMoreAgents: AgentPickerProps["onMoreAgents"]) => (
  <option key={agent.id} value={agent.id} title={agent.note ?? undefined} disabled={!agent.available && !onMoreAgents}>
    {agent.name + (agent.available ? "" : " (needs setting up)")}
  </option>
);

export function AgentPicker({ session, busy, onAgent, onMoreAgents }: AgentPickerProps) {
  const [asking, setAsking] = useState<AgentChoice | null>(null);
  const { agentId, agents } = session;
  const removed = !agents.some((agent) => agent.id === agentId);

  const choose = (id: string) => {
    if (id === MORE_AGENTS) return onMoreAgents?.(null);
    const agent = agents.find((choice) => choice.id === id);
    if (!agent) return;
    if (!agent.available && onMoreAgents) return onMoreAgents(id);
    if (id === agentId) return onAgent(id);
    setAsking(agent);
  };

  return (
    <span className="agent-picker">
      <label title="Which agent works in this stream. Switching starts it fresh with the stream's history.">
        Agent{" "}
        {/* Controlled by the stored view: a choice shows only once the program has taken it. */}
        <PickList value={agentId} disabled={busy} onPick={choose}>
          {removed && (
            <option value={agentId} disabled>
              {agentId + " (removed)"}
            </option>
          )}
          {agentGroups(agents).map((group) =>
            group.heading === null ? (
              group.agents.map((agent) => entry(agent, onMoreAgents))
            ) : (
              <optgroup key={group.source} label={group.heading}>
                {group.agents.map((agent) => entry(agent, onMoreAgents))}
              </optgroup>
            ),
          )}
          {onMoreAgents && <option value={MORE_AGENTS}>More agents…</option>}
        </PickList>
      </label>
      {asking && (
        <span className="agent-switch" role="group" aria-label="Switch the agent">
          {"Switch this stream to " + asking.name + "? It starts with the stream's history on the next prompt."}
          <button
            type="button"
            className="primary"
            disabled={busy}
            onClick={() => {
              setAsking(null);
              onAgent(asking.id);
            }}
          >
            Switch
          </button>
          <button type="button" onClick={() => setAsking(null)}>
            Keep {agents.find((agent) => agent.id === agentId)?.name ?? agentId}
          </button>
        </span>
      )}
    </span>
  );
}
