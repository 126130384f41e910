// In place of a stopped turn's error, when the agent said it is not signed in:
// how this agent signs in, and a terminal that does it.

import { useState } from "react";

import { errorText } from "../model/frame";
import { signInWays } from "./commandLine";

export interface AgentSignInCardProps {
  agent: string;
  name: string | null;
  // The turn's error text.
  error: string;
  // Opens the agent's sign-in in a terminal and answers its command line.
  open?(): Promise<unknown>;
  sendAgain?(): void;
}

const KNOWN: Record<string, { name: string; tool: string; key: string }> = {
  claude: { name: "Claude", tool: "Claude Code", key: "ANTHROPIC_API_KEY" },
  codex: { name: "Codex", tool: "the Codex CLI", key: "OPENAI_API_KEY" },
  gemini: { name: "Gemini", tool: "the Gemini CLI", key: "GEMINI_API_KEY" },
};

export const HELP_REQUEST = "Help me get your ACP adapter running for Quorvell";

// The built-in agent a name it reported stands for ("claude-code-acp": claude), if any.
export const builtInAgentOf = (reported: string): string | null =>
  Object.keys(KNOWN).find((id) => reported.toLowerCase().includes(id)) ?? null;

export function AgentSignInCard({ agent, name, error, open, sendAgain }: AgentSignInCardProps) {
  const [started, setStarted] = useState<{ line: string } | { failed: string } | null>(null);
  const known = KNOWN[agent];
  const shown = known?.name ?? name ?? agent;
  const ways = signInWays(error);
  const signIn = async () => {
    setStarted(null);
    try {
      setStarted({ line: String(await open!()) });
    } catch (failure) {
      setStarted({ failed: errorText(failure) });
    }
  };
  return (
    <div className="card sign-in-card" role="alert">
      <strong>{shown + " is not signed in on this computer"}</strong>
      {known ? (
        <p>
          {"Quorvell talks to " + known.name + " through " + known.tool + ", which keeps a sign-in of its own, apart from the " + known.name +
            " desktop app. Sign in once with your " + known.name + " account, or set "}
          <code>{known.key}</code>
          {" for your user and restart Quorvell."}
        </p>
      ) : (
        <p>
          {shown +
            " keeps a sign-in of its own. When it offers one that runs in a terminal, Sign in opens it there; otherwise sign in as its own instructions say, or set the key it asks for in your environment and restart Quorvell."}
        </p>
      )}
      {ways && (
        <p className="sign-in-ways">
          {shown + " asks you to sign in: "}
          {ways}
        </p>
      )}
      {started && "line" in started && (
        <p>
          A terminal is open with <code>{started.line}</code>. Sign in there, then send your message again.
        </p>
      )}
      {started && "failed" in started && <p className="error">{started.failed}</p>}
      <p className="muted">{"Still not working? Ask " + shown + " for help in its own terminal, such as “" + HELP_REQUEST + "”."}</p>
      <div className="actions">
        {open && (
          <button type="button" className="primary" onClick={() => void signIn()}>
            {"Sign in to " + shown + "…"}
          </button>
        )}
        {sendAgain && (
          <button type="button" onClick={sendAgain}>
            Send it again
          </button>
        )}
      </div>
      <details>
        <summary>{"What " + shown + " said"}</summary>
        <code>{error}</code>
      </details>
    </div>
  );
}
