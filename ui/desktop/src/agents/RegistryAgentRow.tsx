// One agent of the public registry: what it is, how it would run here, and adding it.

import { AgentIcon } from "./AgentIcon";
import { NeedsCard } from "./NeedsCard";
import { addable, howItRuns } from "./registryList";
import type { RegistryAgentView } from "./types";

export interface RegistryAgentRowProps {
  agent: RegistryAgentView;
  focused: boolean;
  running: string | null;
  error: string | undefined;
  // The built-in agent this entry stands for is in the Agent list here.
  offered: boolean;
  // The list is the program's own copy.
  copy: boolean;
  onAdd(): void;
  openLink(url: string): void;
  restart?(): void;
}

export function RegistryAgentRow({ agent, focused, running, error, offered, copy, onAdd, openLink, restart }: RegistryAgentRowProps) {
  const adding = running === "add:" + agent.id;
  const byline = [agent.authors.join(", "), agent.license ?? ""].filter((part) => part !== "").join(" · ");
  const update = agent.addedVersion !== null && agent.addedVersion !== agent.version;
  return (
    <li className={focused ? "agent-row registry focused" : "agent-row registry"} aria-label={agent.name} aria-current={focused || undefined}>
      <div className="agent-head">
        <AgentIcon icon={agent.icon} name={agent.name} />
        <strong>{agent.name}</strong>
        {/* The built-in copy knows no version of an agent it cannot start. */}
        {!(copy && agent.runs === null) && <span className="muted">{agent.version}</span>}
      </div>
      <p>{agent.description}</p>
      <div className="muted">
        {byline}
        {agent.website && (
          <>
            {byline && " · "}
            <button type="button" className="link" onClick={() => openLink(agent.website!)}>
              Website
            </button>
          </>
        )}
      </div>
      <div className="agent-runs" title={agent.command ?? undefined}>
        {howItRuns(agent, copy)}
      </div>
      {agent.needs && !agent.builtIn && <NeedsCard needs={agent.needs} who={agent.name} openLink={openLink} restart={restart} />}
      {error !== undefined && (
        <div className="card error" role="alert">
          <strong>{agent.name + " could not be added"}</strong>
          <div>{error}</div>
        </div>
      )}
      <div className="actions">
        {agent.builtIn ? (
          <span className="muted">{offered ? "Built in" : "Built in, but not in the Agent list while Quorvell runs its test agent"}</span>
        ) : agent.addedVersion === agent.version ? (
          <span className="muted">Added</span>
        ) : (
          addable(agent) && (
            <button
              type="button"
              className={update ? undefined : "primary"}
              disabled={agent.needs !== null || running !== null}
              title={agent.needs !== null ? "Install what it needs first" : undefined}
              onClick={onAdd}
            >
              {adding ? (agent.runs === "download" ? "Downloading…" : "Adding…") : update ? "Update to " + agent.version : "Add"}
            </button>
          )
        )}
      </div>
    </li>
  );
}
