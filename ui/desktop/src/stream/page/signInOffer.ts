// Whose sign-in a turn's card offers: the agent that ran the turn, named by
// its id or by the name it reported, never simply the stream's agent of now.

import { builtInAgentOf } from "../../agents/AgentSignInCard";
import type { SessionView } from "../../model/types";
import type { SignInOffer } from "../transcript/props";

export function signInOffer(
  named: string | null,
  current: string,
  session: Pick<SessionView, "agent" | "agents"> | undefined,
  signInAgent?: (agent: string) => Promise<unknown>,
): SignInOffer {
  // The stream's current agent stands in only when it is that agent, or when none is named.
  const id =
    named === null || named === current || named === session?.agent
      ? current
      : session?.agents.some((choice) => choice.id === named)
        ? named
        : builtInAgentOf(named);
  if (id === null) return { agent: named!, name: named! };
  return {
    agent: id,
    name: session?.agents.find((choice) => choice.id === id)?.name ?? id,
    open: signInAgent ? () => signInAgent(id) : undefined,
  };
}
