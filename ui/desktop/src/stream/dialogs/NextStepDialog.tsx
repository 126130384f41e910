// Handing a branch to a new stream for its next step: what the step is for,
// how its agent begins, and which agent it gets.

import { useId, useState } from "react";

import { Overlay } from "../../app/Overlay";
import type { AgentChoice } from "../../model/types";
import { useClosingWork } from "./closingWork";

export const STEP_CHIPS = [
  { title: "Plan", hint: "Work out what to do and how", summary: true },
  { title: "Build", hint: "Do it, from the plan's decisions", summary: true },
  { title: "Review", hint: "Review the branch with a fresh eye", summary: false },
] as const;

export interface NextStepDialogProps {
  branch: string;
  title: string;
  // The stream's agents; only the available ones are offered.
  agents: AgentChoice[];
  // The agent the stream works with now.
  current: string;
  // Resolves to whether the new step started.
  start(title: string, summary: boolean, agent: string | null): Promise<boolean>;
  onClose(): void;
}

export function NextStepDialog({ branch, title, agents, current, start, onClose }: NextStepDialogProps) {
  const heading = useId();
  const field = useId();
  const offered = agents.filter((agent) => agent.available);
  const [purpose, setPurpose] = useState("");
  const [summary, setSummary] = useState(true);
  const [agent, setAgent] = useState<string | null>(() => (offered.some((a) => a.id === current) ? current : (offered[0]?.id ?? null)));
  const [working, work] = useClosingWork(onClose);
  const blank = purpose.trim() === "";
  const run = async () => {
    if (!blank) await work(() => start(purpose.trim(), summary, agent));
  };

  return (
    <Overlay className="dialog next-step" labelledBy={heading} onClose={onClose} working={working}>
      <form
        onSubmit={(event) => {
          event.preventDefault();
          void run();
        }}
      >
        <h2 id={heading}>
          Next step on <span className="chip branch">{branch}</span>
        </h2>
        <p>
          A new stream takes the branch over from “{title || "the earlier step"}”: its commits from now on, its review and its landing. Each step
          keeps its own agent session, so what one step talked about stays out of the next one's way. This one stays readable as an earlier step,
          and can take the branch back.
        </p>
        <label htmlFor={field}>What the step is for</label>
        <input id={field} placeholder="Build" autoFocus value={purpose} disabled={working} onChange={(event) => setPurpose(event.target.value)} />
        <div className="step-chips">
          {STEP_CHIPS.map((chip) => (
            <button
              key={chip.title}
              type="button"
              className={purpose === chip.title ? "chip active" : "chip"}
              aria-pressed={purpose === chip.title}
              title={chip.hint}
              disabled={working}
              onClick={() => {
                setPurpose(chip.title);
                setSummary(chip.summary);
              }}
            >
              {chip.title}
            </button>
          ))}
        </div>
        <fieldset className="choices" disabled={working}>
          <legend>Its agent begins with</legend>
          <label>
            <input type="radio" name="begins" checked={summary} onChange={() => setSummary(true)} />
            <span>
              <strong>What came before</strong>{" "}
              <span className="muted">
                A summary of what the earlier step did and decided, and why. It is made in the background; a first prompt waits for it.
              </span>
            </span>
          </label>
          <label>
            <input type="radio" name="begins" checked={!summary} onChange={() => setSummary(false)} />
            <span>
              <strong>A clean start</strong>{" "}
              <span className="muted">Only the code and the commits, as for a review that should not lean on the earlier reasoning.</span>
            </span>
          </label>
        </fieldset>
        {offered.length > 1 && (
          <label>
            Agent
            <select value={agent ?? ""} disabled={working} onChange={(event) => setAgent(event.target.value)}>
              {offered.map((choice) => (
                <option key={choice.id} value={choice.id}>
                  {choice.name}
                </option>
              ))}
            </select>
          </label>
        )}
        <div className="actions">
          <button type="button" onClick={onClose} disabled={working}>
            Cancel
          </button>
          <button type="submit" className="primary" disabled={working || blank}>
            {working ? "Starting…" : "Start the next step"}
          </button>
        </div>
      </form>
    </Overlay>
  );
}
