import { describe, expect, it, vi } from "vitest";

import { signInOffer } from "./signInOffer";

const session = {
  agent: "gemini-cli",
  agents: [
    { id: "claude", name: "Claude", source: "built-in", available: true, note: null },
    { id: "gemini", name: "Gemini", source: "built-in", available: true, note: null },
    { id: "own-1", name: "My agent", source: "own", available: true, note: null },
  ],
};

describe("signInOffer", () => {
  it.each([
    ["no agent named: the stream's current one", null, "gemini", "Gemini"],
    ["the current agent by the name it reported", "gemini-cli", "gemini", "Gemini"],
    ["another agent by its id", "own-1", "own-1", "My agent"],
    ["a built-in agent by the name it reported", "@zed-industries/claude-code-acp", "claude", "Claude"],
    ["an agent known by nothing else", "strange-agent", "strange-agent", "strange-agent"],
  ])("%s", (_, named, agent, name) => {
    const signInAgent = vi.fn(async () => "line");
    const offer = signInOffer(named, "gemini", session, signInAgent);
    expect([offer.agent, offer.name]).toEqual([agent, name]);
    if (agent === "strange-agent") {
      expect(offer.open).toBeUndefined();
    } else {
      void offer.open!();
      expect(signInAgent).toHaveBeenCalledWith(agent);
    }
  });
});
