// Small records of the agent catalog for the tests.

import type { AgentChoice } from "../model/types";
import type { AddedView, RegistryAgentView, RegistryView, TriedView } from "./types";

export const registryAgent = (fields: Partial<RegistryAgentView>): RegistryAgentView => ({
  id: "agent",
  name: "Agent",
  version: "1.0",
  description: "",
  authors: [],
  license: "MIT",
  website: null,
  repository: null,
  icon: null,
  builtIn: null,
  addedVersion: null,
  runs: "npx",
  checksum: false,
  command: "npx --yes agent",
  needs: null,
  ...fields,
});

export const registryView = (agents: RegistryAgentView[], fields: Partial<RegistryView> = {}): RegistryView => ({
  version: "1",
  source: "live",
  fetchedMs: 0,
  problem: null,
  agents,
  ...fields,
});

export const added = (fields: Partial<AddedView>): AddedView => ({
  id: "own-mine",
  name: "Mine",
  source: "own",
  registryVersion: null,
  command: "my-agent --acp",
  program: "my-agent",
  args: ["--acp"],
  env: {},
  available: true,
  note: null,
  needs: null,
  ...fields,
});

export const tried = (fields: Partial<TriedView> = {}): TriedView => ({
  name: "mine",
  version: "2.1",
  resumes: false,
  images: false,
  tools: null,
  signIn: [],
  terminalSignIn: false,
  ...fields,
});

export const choice = (id: string, fields: Partial<AgentChoice> = {}): AgentChoice => ({
  id,
  name: id,
  source: "built-in",
  available: true,
  note: null,
  ...fields,
});
