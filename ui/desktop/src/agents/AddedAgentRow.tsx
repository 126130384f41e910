// One agent the user added: how it starts, what it needs, its trial, and its actions.

import { AgentIcon } from "./AgentIcon";
import { NeedsCard } from "./NeedsCard";
import { TriedCard } from "./TriedCard";
import type { AddedView, TriedView } from "./types";
import type { AgentsManager } from "./useAgentsManager";

export interface AddedAgentRowProps {
  agent: AddedView;
  // The registry's entry for it, when the registry lists it.
  listed: { icon: string | null; version: string } | null;
  manager: AgentsManager;
  tried: TriedView | undefined;
  onUpdate(): void;
  onRemove(): void;
  openLink(url: string): void;
  restart?(): void;
}

export function AddedAgentRow({ agent, listed, manager, tried, onUpdate, onRemove, openLink, restart }: AddedAgentRowProps) {
  const { id, name } = agent;
  const busy = manager.running !== null;
  const tryError = manager.errors["try:" + id];
  const otherError = manager.errors["remove:" + id] ?? manager.errors["add:" + id];
  const update = agent.source === "registry" && listed && listed.version !== agent.registryVersion ? listed.version : null;
  return (
    <li className="agent-row added" aria-label={name}>
      <div className="agent-head">
        <AgentIcon icon={listed?.icon ?? null} name={name} />
        <strong>{name}</strong>
        <span className="muted">{agent.source === "own" ? "your own" : "from the ACP Registry, " + agent.registryVersion}</span>
      </div>
      <code className="agent-command">{agent.command}</code>
      <div className="muted">
        In other editors: <code>{"quorvell-acp " + id}</code>
      </div>
      {agent.needs ? (
        <NeedsCard needs={agent.needs} who={name} openLink={openLink} restart={restart} />
      ) : (
        agent.note && <p className={agent.available ? "agent-note" : "agent-note warning"}>{agent.note}</p>
      )}
      {tryError !== undefined && (
        <div className="card error" role="alert">
          <strong>{name + " did not answer"}</strong>
          {tryError.split("\n").map((line, i) => (
            <div key={i} className="mono">
              {line}
            </div>
          ))}
        </div>
      )}
      {otherError !== undefined && (
        <p className="error" role="alert">
          {otherError}
        </p>
      )}
      {tried && <TriedCard tried={tried} />}
      {manager.removing === id && (
        <div className="confirm">
          <span>{"Remove " + name + "? Streams that use it ask for another agent at their next prompt."}</span>
          <button type="button" onClick={() => manager.askRemoval(null)}>
            Keep
          </button>
          <button
            type="button"
            className="danger"
            onClick={() => {
              manager.askRemoval(null);
              onRemove();
            }}
          >
            Remove
          </button>
        </div>
      )}
      <div className="actions">
        {update && (
          <button type="button" disabled={busy} onClick={onUpdate}>
            {manager.running === "add:" + id ? "Updating…" : "Update to " + update}
          </button>
        )}
        <button type="button" disabled={busy || !agent.available} onClick={() => void manager.tryAgent(id)}>
          {manager.running === "try:" + id ? "Starting…" : "Try it"}
        </button>
        {agent.source === "own" && (
          <button type="button" onClick={() => manager.setForm({ kind: "change", agent })}>
            Change…
          </button>
        )}
        <button type="button" onClick={() => manager.askRemoval(id)}>
          Remove…
        </button>
      </div>
    </li>
  );
}
