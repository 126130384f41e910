// Which registry agents the section lists, in which order, and the words it uses for them.

import type { RegistryAgentView, RegistryView } from "./types";

export type RegistryTab = "all" | "here" | "added";

export const REGISTRY_TABS: { tab: RegistryTab; label: string }[] = [
  { tab: "all", label: "All" },
  { tab: "here", label: "Run here" },
  { tab: "added", label: "Yours" },
];

export const PAGE = 10;

export function inTab(agent: RegistryAgentView, tab: RegistryTab): boolean {
  if (tab === "here") return agent.runs !== null;
  if (tab === "added") return agent.addedVersion !== null || !!agent.builtIn;
  return true;
}

export function matches(agent: RegistryAgentView, search: string): boolean {
  const query = search.trim().toLowerCase();
  if (query === "") return true;
  return [agent.name, agent.id, agent.description, ...agent.authors].some((text) => text.toLowerCase().includes(query));
}

const byName = new Intl.Collator(undefined, { sensitivity: "base" });

// The focused agent first, then those that are not built in, then by name.
export function listed(agents: RegistryAgentView[], tab: RegistryTab, search: string, focus: string | null): RegistryAgentView[] {
  return agents
    .filter((agent) => inTab(agent, tab) && matches(agent, search))
    .sort(
      (a, b) =>
        Number(b.id === focus) - Number(a.id === focus) ||
        Number(!!a.builtIn) - Number(!!b.builtIn) ||
        byName.compare(a.name, b.name),
    );
}

export function origin(view: RegistryView, when: (ms: number) => string): string {
  if (view.source === "live") return "fetched just now";
  if (view.source === "saved") return "as fetched " + when(view.fetchedMs ?? 0);
  if (view.source === "file") return "from the list your IT set up";
  return "as it was when this Quorvell was made";
}

// The host of a download's address, or the whole text when it is no web address.
export function hostOf(command: string): string {
  try {
    const url = new URL(command);
    return url.host || command;
  } catch {
    return command;
  }
}

export function howItRuns(agent: RegistryAgentView): string {
  if (agent.runs === null) return "Nothing of it runs on this computer.";
  if (agent.runs === "download") {
    const from = "Downloads from " + hostOf(agent.command ?? "");
    return agent.checksum
      ? from + ", checked against the checksum the registry lists."
      : from + ". The registry lists no checksum, so later downloads must match the first.";
  }
  return "Runs with " + agent.runs + ": " + (agent.command ?? "");
}

export const fetchTime = (ms: number): string =>
  new Date(ms).toLocaleString(undefined, { day: "numeric", month: "short", hour: "2-digit", minute: "2-digit", hour12: false });
