// The agent catalog's records as the commands answer them.

import type { AgentChoice } from "../model/types";

export type Needs = "node" | "uv";

export interface RegistryAgentView {
  id: string;
  name: string;
  version: string;
  description: string;
  authors: string[];
  license: string | null;
  website: string | null;
  repository: string | null;
  icon: string | null;
  builtIn: string | null;
  addedVersion: string | null;
  runs: "npx" | "uvx" | "download" | null;
  checksum: boolean;
  command: string | null;
  needs: Needs | null;
}

export interface RegistryView {
  version: string;
  source: "live" | "saved" | "file" | "built-in" | string;
  fetchedMs: number | null;
  problem: string | null;
  agents: RegistryAgentView[];
}

export interface AddedView {
  id: string;
  name: string;
  source: "registry" | "own";
  registryVersion: string | null;
  command: string;
  program: string | null;
  args: string[];
  env: Record<string, string>;
  available: boolean;
  note: string | null;
  needs: Needs | null;
}

export interface TriedView {
  name: string | null;
  version: string | null;
  resumes: boolean;
  images: boolean;
  tools: boolean | null;
  signIn: string[];
  terminalSignIn: boolean;
}

// An agent of the user's own, as the form sends it.
export interface OwnAgent {
  id: string | null;
  name: string;
  program: string;
  args: string[];
  env: Record<string, string>;
}

// What the agents manager does, through the backend.
export interface AgentsActions {
  loadRegistry(refresh: boolean): Promise<RegistryView>;
  loadAdded(): Promise<AddedView[]>;
  add(id: string): Promise<AgentChoice[]>;
  addOwn(agent: OwnAgent): Promise<AgentChoice[]>;
  remove(id: string): Promise<AgentChoice[]>;
  tryAgent(id: string | null, agent: OwnAgent | null): Promise<TriedView>;
  changed(agents: AgentChoice[]): void;
  openLink(url: string): void;
  restart?(): void;
  close(): void;
}
