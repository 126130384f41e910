// What the session bar shows of an agent session: its settings, the context
// it carries and the plan's rate limit, read from the session view.

import type { AgentChoice } from "../../model/types";

export interface SettingChoice {
  value: string;
  name: string;
  description: string | null;
  group: string | null;
}

export interface SettingOption {
  id: string;
  name: string;
  description: string | null;
  type: "select" | "boolean";
  current: string | boolean;
  choices?: SettingChoice[];
}

export interface RateLimit {
  status: string | null;
  window: string | null;
  usedPercent: number | null;
  resetsAtMs: number | null;
}

export interface Usage {
  contextUsed: number;
  contextSize: number;
  rateLimit: RateLimit | null;
}

// From this many tokens on, every tool call carries a context worth compressing.
export const LARGE_CONTEXT = 150_000;
export const MORE_AGENTS = "__more_agents__";

export const AGENT_GROUPS: { source: string; label: string; heading: string | null }[] = [
  { source: "built-in", label: "Built in", heading: null },
  { source: "registry", label: "From the ACP Registry", heading: "From the ACP Registry" },
  { source: "own", label: "Your own", heading: "Your own" },
];

const WINDOW_NAMES: Record<string, string> = {
  five_hour: "5-hour limit",
  seven_day: "Weekly limit",
  seven_day_opus: "Weekly Opus limit",
  seven_day_sonnet: "Weekly Sonnet limit",
  seven_day_overage_included: "Weekly limit",
  overage: "Extra usage",
};

export const windowName = (window: string | null | undefined): string =>
  (window && Object.hasOwn(WINDOW_NAMES, window) ? WINDOW_NAMES[window] : undefined) ?? "Plan limit";

export function contextRatio(usage: Usage): number {
  if (!usage.contextSize) return 0;
  return Math.min(1, usage.contextUsed / usage.contextSize);
}

export const compactTokens = (n: number): string =>
  new Intl.NumberFormat(undefined, { notation: "compact", maximumFractionDigits: 1 }).format(n);

export const fullTokens = (n: number): string => new Intl.NumberFormat(undefined).format(n);

export const timeOfDay = (ms: number): string =>
  new Date(ms).toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit", hourCycle: "h23" });

export type LimitTone = "danger" | "warning" | "plain";

export function planLimit(limit: RateLimit): { text: string; tone: LimitTone } {
  const parts = [windowName(limit.window)];
  if (typeof limit.usedPercent === "number") parts.push(Math.round(limit.usedPercent) + "% used");
  if (limit.status === "rejected") parts.push("reached");
  if (typeof limit.resetsAtMs === "number") parts.push("resets " + timeOfDay(limit.resetsAtMs));
  const tone = limit.status === "rejected" ? "danger" : limit.status === "allowed_warning" ? "warning" : "plain";
  return { text: parts.join(" · "), tone };
}

// The offered agents by group, in the Agent list's order, leaving out empty groups.
export function agentGroups(agents: readonly AgentChoice[]) {
  return AGENT_GROUPS.map((group) => ({ ...group, agents: agents.filter((agent) => agent.source === group.source) })).filter(
    (group) => group.agents.length > 0,
  );
}

// The choices of a select setting grouped as the agent listed them: a choice
// without a group stands alone, the others under their group in first-seen order.
export function choiceGroups(choices: readonly SettingChoice[]): { group: string | null; choices: SettingChoice[] }[] {
  const out: { group: string | null; choices: SettingChoice[] }[] = [];
  for (const choice of choices) {
    const at = choice.group === null ? -1 : out.findIndex((entry) => entry.group === choice.group);
    if (at >= 0) out[at].choices.push(choice);
    else out.push({ group: choice.group, choices: [choice] });
  }
  return out;
}

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null;

export const isSetting = (value: unknown): value is SettingOption =>
  isObject(value) && typeof value.id === "string" && (value.type === "select" || value.type === "boolean");

export const isUsage = (value: unknown): value is Usage =>
  isObject(value) && typeof value.contextUsed === "number" && typeof value.contextSize === "number";
