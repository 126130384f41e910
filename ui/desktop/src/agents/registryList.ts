// Which registry agents the section lists, in which order, and the words it uses for them.

import type { AgentChoice } from "../model/types";
import type { RegistryAgentView, RegistryView } from "./types";

export type RegistryTab = "all" | "here" | "added";

export const REGISTRY_TABS: { tab: RegistryTab; label: string }[] = [
  { tab: "all", label: "All" },
  { tab: "here", label: "Run here" },
  { tab: "added", label: "Yours" },
];

export const PAGE = 10;

// The session bar's Agent list, which alone says what runs here; null until a stream has loaded it.
export type Offered = readonly AgentChoice[] | null;

// A program that runs its test agent offers that agent alone, whatever else is added.
export const testOnly = (offered: Offered): boolean => offered !== null && offered.length === 1 && offered[0].id === "fake";

export const offeredChoice = (offered: Offered, id: string): AgentChoice | undefined => offered?.find((choice) => choice.id === id);

// A download without a checksum is refused by the installer, so it is never offered to add.
export const addable = (agent: RegistryAgentView): boolean => agent.runs !== null && (agent.runs !== "download" || agent.checksum);

export const builtInOffered = (agent: RegistryAgentView, offered: Offered): boolean =>
  !!agent.builtIn && (offered === null || offeredChoice(offered, agent.builtIn) !== undefined);

export function inTab(agent: RegistryAgentView, tab: RegistryTab, offered: Offered = null): boolean {
  if (tab === "here") {
    if (testOnly(offered)) return false;
    return agent.builtIn ? builtInOffered(agent, offered) && agent.runs !== null : addable(agent);
  }
  if (tab === "added") return agent.addedVersion !== null || builtInOffered(agent, offered);
  return true;
}

export function matches(agent: RegistryAgentView, search: string): boolean {
  const query = search.trim().toLowerCase();
  if (query === "") return true;
  return [agent.name, agent.id, agent.description, ...agent.authors].some((text) => text.toLowerCase().includes(query));
}

const byName = new Intl.Collator(undefined, { sensitivity: "base" });

// The focused agent first, then those that are not built in, then by name.
export function listed(agents: RegistryAgentView[], tab: RegistryTab, search: string, focus: string | null, offered: Offered = null): RegistryAgentView[] {
  return agents
    .filter((agent) => inTab(agent, tab, offered) && matches(agent, search))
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

// `copy`: the list is the one built into the program, which holds no download addresses.
export function howItRuns(agent: RegistryAgentView, copy = false): string {
  if (agent.runs === null) {
    return copy
      ? "How it installs is listed only in the online ACP Registry: it can be added once Quorvell reaches it."
      : "Nothing of it runs on this computer.";
  }
  if (agent.runs === "download") {
    const from = "Downloads from " + hostOf(agent.command ?? "");
    return agent.checksum
      ? from + ", checked against the checksum the registry lists."
      : from + ". The registry lists no checksum for it, and Quorvell installs no download it cannot check.";
  }
  return "Runs with " + agent.runs + ": " + (agent.command ?? "");
}

export const fetchTime = (ms: number): string =>
  new Date(ms).toLocaleString(undefined, { day: "numeric", month: "short", hour: "2-digit", minute: "2-digit", hour12: false });
