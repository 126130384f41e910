// The demo's agent catalog: the built-in choices, a sample registry and the
// agents added in this page.

import type { AddedView, OwnAgent, RegistryView } from "../agents/types";
import type { AgentChoice } from "../model/types";

export type { OwnAgent };

interface RegistryEntry {
  id: string;
  name: string;
  runs: "npx" | "uvx" | "download" | null;
  command: string | null;
  addedIn: string | null;
  builtIn?: string;
  checksum?: boolean;
  needs?: "uv";
}

const named: RegistryEntry[] = [
  { id: "claude", name: "Claude Code", runs: "npx", command: "npx claude-code-acp", addedIn: null, builtIn: "claude" },
  { id: "codex", name: "Codex", runs: "npx", command: "npx codex-acp", addedIn: null, builtIn: "codex" },
  { id: "gemini", name: "Gemini CLI", runs: "npx", command: "npx gemini --experimental-acp", addedIn: null, builtIn: "gemini" },
  { id: "harbour", name: "Harbour Agent", runs: "download", command: "harbour-agent --acp", addedIn: "0.9.0", checksum: true },
  { id: "pyagent", name: "Py Agent", runs: "uvx", command: "uvx pyagent --acp", addedIn: "1.0.0", needs: "uv" },
  { id: "nowhere", name: "Nowhere Agent", runs: null, command: null, addedIn: "1.0.0" },
  { id: "lantern", name: "Lantern", runs: "npx", command: "npx lantern --acp", addedIn: null },
  { id: "quill", name: "Quill", runs: "npx", command: "npx quill acp", addedIn: null },
  { id: "tern", name: "Tern", runs: "npx", command: "npx tern --stdio", addedIn: null },
  { id: "wren", name: "Wren", runs: "npx", command: "npx wren serve", addedIn: null },
];
const generated: RegistryEntry[] = Array.from({ length: 31 }, (_, at) => {
  const number = String(at + 1).padStart(2, "0");
  return { id: "agent-" + number, name: "Agent " + number, runs: "npx", command: "npx agent-" + number, addedIn: null };
});
const REGISTRY = [...named, ...generated];

export const ownAgentId = (name: string): string => "own-" + name.toLowerCase().replace(/[^a-z0-9]+/g, "-");

export class DemoCatalog {
  private added: AddedView[] = [];

  choices(): AgentChoice[] {
    return [
      { id: "echo", name: "Echo agent", source: "built-in", available: true, note: null },
      { id: "codex", name: "Codex", source: "built-in", available: false, note: "Sign in first with `codex login`." },
      ...this.added.map((agent) => ({ id: agent.id, name: agent.name, source: agent.source, available: agent.available, note: agent.note })),
    ];
  }

  registry(): RegistryView {
    return {
      version: "1.0.0",
      source: "live",
      fetchedMs: Date.now(),
      problem: null,
      agents: REGISTRY.map((entry) => ({
        id: entry.id,
        name: entry.name,
        version: "1.0.0",
        description: "A sample agent of the registry.",
        authors: [],
        license: null,
        website: null,
        repository: null,
        icon: null,
        builtIn: entry.builtIn ?? null,
        addedVersion: entry.addedIn,
        runs: entry.runs,
        checksum: entry.checksum ?? false,
        command: entry.command,
        needs: entry.needs ?? null,
      })),
    };
  }

  addedAgents(): AddedView[] {
    return this.added.map((agent) => ({ ...agent }));
  }

  private put(agent: AddedView) {
    const at = this.added.findIndex((known) => known.id === agent.id);
    if (at >= 0) this.added[at] = agent;
    else this.added.push(agent);
  }

  add(id: string) {
    const entry = REGISTRY.find((known) => known.id === id);
    if (!entry || entry.runs === null) throw new Error(id + " has nothing that runs on this computer");
    this.put({ id, name: entry.name, source: "registry", registryVersion: "1.0.0", command: entry.command ?? "", program: null, args: [], env: {}, available: true, note: null, needs: null });
    return this.choices();
  }

  addOwn(agent: Pick<OwnAgent, "name" | "program"> & Partial<OwnAgent>) {
    if (!agent.name?.trim() || !agent.program?.trim()) throw new Error("an agent needs a name and a command");
    const args = agent.args ?? [];
    const id = agent.id || ownAgentId(agent.name);
    this.put({
      id,
      name: agent.name,
      source: "own",
      registryVersion: null,
      command: [agent.program, ...args].join(" "),
      program: agent.program,
      args,
      env: agent.env ?? {},
      available: true,
      note: null,
      needs: null,
    });
    return this.choices();
  }

  remove(id: string) {
    this.added = this.added.filter((agent) => agent.id !== id);
    return this.choices();
  }

  tryAgent(_id: string | null, agent: OwnAgent | null | undefined) {
    if (agent && !agent.program.startsWith("/")) throw new Error(agent.program + " does not start: not found");
    return { name: agent?.name ?? "Echo agent", version: "1.0.0", resumes: false, images: true, tools: true, signIn: ["Sign in with your account"], terminalSignIn: false };
  }
}
