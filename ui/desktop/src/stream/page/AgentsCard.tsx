// The agents card: a drop-down beside the questions card listing the
// subagents and workflows the stream's agent ran, the working ones first.

import { useEffect, useRef, useState } from "react";
import {
  footLine,
  groupLabel,
  groupRuns,
  menuLabel,
  runKey,
  SHOWN_AT_ONCE,
  stateMark,
  stateSummary,
  timeText,
} from "../agents";
import type { AgentRunView } from "../agents";
import { markdownOf } from "../transcript/MarkdownText";

// Now, ticking every second while `ticking`: a clock for the running times
// shown, which asks the program nothing.
function useClock(ticking: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    setNow(Date.now());
    if (!ticking) return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [ticking]);
  return now;
}

export interface AgentsCardProps {
  agents: readonly AgentRunView[];
  onShow?: (run: AgentRunView) => void;
}

export function AgentsCard({ agents, onShow }: AgentsCardProps) {
  const running = agents.filter((run) => run.state === "running");
  const earlier = agents.filter((run) => run.state !== "running");
  const now = useClock(running.length > 0);
  const [earlierOpen, setEarlierOpen] = useState(false);
  const [opened, setOpened] = useState(0);  // a new opening shows the earlier runs from the top again
  const menu = useRef<HTMLDetailsElement>(null);
  const label = menuLabel(agents);
  const show = onShow
    ? (run: AgentRunView) => {
        if (menu.current) menu.current.open = false;
        onShow(run);
      }
    : undefined;

  return (
    <details
      className="menu agents-menu"
      ref={menu}
      onToggle={(event) => {
        if ((event.currentTarget as HTMLDetailsElement).open) setOpened((n) => n + 1);
      }}
    >
      <summary aria-label={"Subagents: " + label}>
        {running.length > 0 && <span className="dot working" aria-hidden="true" />}
        {label}
      </summary>
      <section className="menu-card agents-card" aria-label="Agents">
        <header className="agents-head">
          <strong>Agents</strong>
          {agents.length > 0 && <span className="muted">{stateSummary(agents)}</span>}
        </header>
        {agents.length === 0 && (
          <p className="muted">
            This stream's agent has not run any agents yet. The subagents and workflows it starts show here.
          </p>
        )}
        {running.length > 0 && (
          <>
            {earlier.length > 0 && <h4 className="agents-heading">Working</h4>}
            <ul className="agent-runs">
              {running.map((run) => (
                <AgentRunItem key={runKey(run)} run={run} now={now} onShow={show} />
              ))}
            </ul>
          </>
        )}
        {earlier.length > 0 && running.length > 0 && (
          <button type="button" className="link agents-earlier" aria-expanded={earlierOpen} onClick={() => setEarlierOpen(!earlierOpen)}>
            {"Earlier " + earlier.length}
          </button>
        )}
        {earlier.length > 0 && (running.length === 0 || earlierOpen) && (
          <EarlierRuns key={opened} runs={earlier} now={now} onShow={show} />
        )}
      </section>
    </details>
  );
}

export function EarlierRuns({
  runs,
  now,
  onShow,
}: {
  runs: readonly AgentRunView[];
  now: number;
  onShow?: (run: AgentRunView) => void;
}) {
  const [count, setCount] = useState(SHOWN_AT_ONCE);
  const left = runs.length - count;
  return (
    <div className="agents-earlier-runs">
      {groupRuns(runs.slice(0, count)).map((group) => (
        <div className="agent-group" key={runKey(group[0])}>
          <h4 className="agents-heading muted">{groupLabel(group, now)}</h4>
          <ul className="agent-runs">
            {group.map((run) => (
              <AgentRunItem key={runKey(run)} run={run} now={now} onShow={onShow} />
            ))}
          </ul>
        </div>
      ))}
      {left > 0 && (
        <button type="button" className="link" onClick={() => setCount(count + SHOWN_AT_ONCE)}>
          {"Show " + Math.min(SHOWN_AT_ONCE, left) + " more"}
        </button>
      )}
    </div>
  );
}

export function AgentRunItem({
  run,
  now,
  onShow,
}: {
  run: AgentRunView;
  now: number;
  onShow?: (run: AgentRunView) => void;
}) {
  const [fold, setFold] = useState<"task" | "result" | null>(null);
  const mark = stateMark(run.state);
  const toggle = (which: "task" | "result") => setFold(fold === which ? null : which);
  return (
    <li className={"agent-run " + run.state}>
      <div className="agent-run-line">
        {mark === "live" ? <span className="dot working" aria-label="working" /> : <span className="agent-mark">{mark}</span>}
        {onShow && run.event ? (
          <button type="button" className="link agent-name" title={run.name + ": show it in the stream"} onClick={() => onShow(run)}>
            {run.name}
          </button>
        ) : (
          <span className="agent-name">{run.name}</span>
        )}
        {run.kind === "workflow" && <span className="badge">workflow</span>}
        <span className="muted agent-time">{timeText(run, now)}</span>
      </div>
      {run.state === "running" && run.doing && <div className="agent-doing muted">{run.doing}</div>}
      <div className="agent-foot muted">
        <span>{footLine(run, now)}</span>
        {run.task && (
          <button type="button" className="link" aria-expanded={fold === "task"} onClick={() => toggle("task")}>
            Task
          </button>
        )}
        {run.result && (
          <button type="button" className="link" aria-expanded={fold === "result"} onClick={() => toggle("result")}>
            Result
          </button>
        )}
      </div>
      {fold === "task" && <p className="agent-task">{run.task}</p>}
      {fold === "result" && run.result && (
        <div className="agent-result">{markdownOf(run.result)}</div>
      )}
    </li>
  );
}
