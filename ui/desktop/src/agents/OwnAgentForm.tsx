// The form for an agent of the user's own: any program that speaks ACP.

import { useId, useState } from "react";

import { errorText } from "../model/frame";
import type { AgentChoice } from "../model/types";
import { joinCommandLine, parseEnvironment, splitCommandLine } from "./commandLine";
import { TriedCard } from "./TriedCard";
import type { AddedView, OwnAgent, TriedView } from "./types";

export interface OwnAgentFormProps {
  initial: AddedView | null;
  tryAgent(agent: OwnAgent): Promise<TriedView>;
  save(agent: OwnAgent): Promise<AgentChoice[]>;
  // The answered list after a save; the form closes then.
  onSaved(agents: AgentChoice[]): void;
  onCancel(): void;
}

const envText = (env: Record<string, string>) =>
  Object.entries(env)
    .map(([name, value]) => name + "=" + value)
    .join("\n");

export function OwnAgentForm({ initial, tryAgent, save, onSaved, onCancel }: OwnAgentFormProps) {
  const heading = useId();
  const [name, setName] = useState(initial?.name ?? "");
  const [program, setProgram] = useState(initial?.program ?? "");
  const [args, setArgs] = useState(initial ? joinCommandLine(initial.args) : "");
  const [env, setEnv] = useState(initial ? envText(initial.env) : "");
  const [error, setError] = useState<string | null>(null);
  const [working, setWorking] = useState<"try" | "save" | null>(null);
  const [tried, setTried] = useState<TriedView | null>(null);

  const definition = (): OwnAgent | null => {
    try {
      return { id: initial?.id ?? null, name: name.trim(), program: program.trim(), args: splitCommandLine(args), env: parseEnvironment(env) };
    } catch (problem) {
      setError(errorText(problem));
      return null;
    }
  };

  const act = async (what: "try" | "save") => {
    setError(null);
    const agent = definition();
    if (!agent) return;
    setWorking(what);
    try {
      if (what === "try") {
        setTried(null);
        setTried(await tryAgent(agent));
      } else {
        onSaved(await save(agent));
        return;
      }
    } catch (problem) {
      setError(errorText(problem));
    }
    setWorking(null);
  };

  return (
    <form
      className="own-agent-form"
      aria-label={initial ? "Change " + initial.name : "Add your own agent"}
      aria-labelledby={initial ? heading : undefined}
      onSubmit={(event) => {
        event.preventDefault();
        void act("save");
      }}
    >
      <h3 id={heading}>{initial ? "Change " + initial.name : "Your own agent"}</h3>
      <p>
        Any program that speaks ACP on its standard input and output, such as the ACP adapter of a local model tool or one your company
        runs. <strong>Try it</strong> starts it and shows what it says about itself.
      </p>
      <label>
        Name
        <input value={name} placeholder="My local model" onChange={(event) => setName(event.target.value)} />
      </label>
      <label>
        Command
        <input value={program} placeholder="my-agent, or its full path" onChange={(event) => setProgram(event.target.value)} />
      </label>
      <label>
        Arguments
        <input value={args} placeholder="--acp --model qwen3-coder" onChange={(event) => setArgs(event.target.value)} />
      </label>
      <label>
        Environment, one NAME=value a line
        <textarea rows={3} value={env} placeholder="OPENAI_BASE_URL=http://localhost:11434/v1" onChange={(event) => setEnv(event.target.value)} />
      </label>
      {error !== null && (
        <p className="error" role="alert">
          {error}
        </p>
      )}
      {tried && <TriedCard tried={tried} />}
      <div className="actions">
        <button type="button" disabled={program.trim() === "" || working !== null} onClick={() => void act("try")}>
          {working === "try" ? "Starting it…" : "Try it"}
        </button>
        <button type="submit" className="primary" disabled={name.trim() === "" || program.trim() === "" || working !== null}>
          {working === "save" ? "Saving…" : initial ? "Save" : "Add"}
        </button>
        <button type="button" onClick={onCancel}>
          Cancel
        </button>
      </div>
    </form>
  );
}
