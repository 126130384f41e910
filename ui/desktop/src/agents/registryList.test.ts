import { describe, expect, it } from "vitest";

import { howItRuns, listed } from "./registryList";
import { registryAgent } from "./testAgents";

describe("the registry list", () => {
  const agents = [
    registryAgent({ id: "zed", name: "Zed Agent", description: "edits", authors: ["Zed Industries"] }),
    registryAgent({ id: "claude-acp", name: "Claude", builtIn: "claude" }),
    registryAgent({ id: "eli", name: "Élan", runs: null, command: null }),
    registryAgent({ id: "amp", name: "amp", addedVersion: "0.9" }),
  ];
  const ids = (list: typeof agents) => list.map((agent) => agent.id);

  it("orders by name without regard to case or accents, built-in agents last, the focused one first", () => {
    expect(ids(listed(agents, "all", "", null))).toEqual(["amp", "eli", "zed", "claude-acp"]);
    expect(ids(listed(agents, "all", "", "claude-acp"))).toEqual(["claude-acp", "amp", "eli", "zed"]);
  });

  it("keeps the agents of the tab that match the search in name, id, description or authors", () => {
    expect(ids(listed(agents, "here", "", null))).toEqual(["amp", "zed", "claude-acp"]);
    expect(ids(listed(agents, "added", "", null))).toEqual(["amp", "claude-acp"]);
    expect(ids(listed(agents, "all", "  INDUSTRIES ", null))).toEqual(["zed"]);
    expect(ids(listed(agents, "all", "edit", "claude-acp"))).toEqual(["zed"]);
  });

  it.each([
    [{ runs: null }, "Nothing of it runs on this computer."],
    [{ runs: "download", command: "https://dl.example.com/a.tar.gz", checksum: true }, "Downloads from dl.example.com, checked against the checksum the registry lists."],
    [{ runs: "download", command: "a.tar.gz", checksum: false }, "Downloads from a.tar.gz. The registry lists no checksum for it, and Quorvell installs no download it cannot check."],
    [{ runs: "npx", command: "npx --yes @zed/agent" }, "Runs with npx: npx --yes @zed/agent"],
  ] as const)("says how %j runs", (fields, text) => {
    expect(howItRuns(registryAgent(fields))).toBe(text);
  });
});
