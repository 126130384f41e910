// The bar above the message box: the stream's agent, the settings it offers
// for its session and how much of its context is used.

import type { SessionView } from "../../model/types";
import { AgentPicker } from "./AgentPicker";
import { SettingControl } from "./SettingControl";
import { UsageMeter } from "./UsageMeter";
import { isSetting, isUsage } from "./usage";

export interface SessionBarProps {
  session: SessionView | null;
  loading: boolean;
  busy: boolean;
  onChange: (id: string, value: string | boolean) => void;
  onAgent: (id: string) => void;
  onMoreAgents?: (id: string | null) => void;
  onCompress?: () => void;
}

const STARTING = <span className="muted">Starting the agent…</span>;

export function SessionBar({ session, loading, busy, onChange, onAgent, onMoreAgents, onCompress }: SessionBarProps) {
  if (!session) {
    return <div className="session-bar" aria-label="Agent session">{loading && STARTING}</div>;
  }
  const chosen = session.agents.find((agent) => agent.id === session.agentId);
  const settings = session.config.filter(isSetting);
  return (
    <div className="session-bar" aria-label="Agent session">
      {(session.agents.length > 1 || onMoreAgents) && (
        <AgentPicker session={session} busy={busy} onAgent={onAgent} onMoreAgents={onMoreAgents} />
      )}
      {chosen?.note && (
        <span className="agent-note" title={chosen.note} aria-label={chosen.note}>
          ⓘ
        </span>
      )}
      {settings.map((option) => (
        <SettingControl key={option.id} option={option} disabled={busy} onChange={onChange} />
      ))}
      {session.config.length === 0 && !session.started && (
        <span className="muted">The agent's settings show once it has started for the first time.</span>
      )}
      {loading && STARTING}
      {isUsage(session.usage) && <UsageMeter usage={session.usage} busy={busy} onCompress={onCompress} />}
    </div>
  );
}
