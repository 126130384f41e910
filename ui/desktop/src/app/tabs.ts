// Which main-area tabs show and which page the main area shows.

import type { Tab } from "../model/app";

export interface TabFacts {
  workspace: string | null;
  unplaced: boolean;
  browsing: boolean;
  guideOpen: boolean;
  hasHistory: boolean;
  hasArchitecture: boolean;
}

export const TAB_LABELS: Record<Tab, string> = { stream: "Stream", git: "Git", history: "History", architecture: "Architecture" };

export function shownTabs(facts: TabFacts): Tab[] {
  if ((facts.workspace === null && !facts.unplaced) || facts.browsing || facts.guideOpen) return [];
  if (facts.unplaced) return ["stream", "git"];
  return ["stream", "git", ...(facts.hasHistory ? (["history"] as const) : []), ...(facts.hasArchitecture ? (["architecture"] as const) : [])];
}

export type Page = "guide" | "team" | "unplaced" | "git" | "history" | "architecture" | "stream" | "empty";

export function pageOf(facts: TabFacts & { tab: Tab; hasCurrent: boolean }): Page {
  if (facts.guideOpen) return "guide";
  if (facts.browsing) return "team";
  if (facts.tab !== "stream") {
    if (facts.unplaced) return "unplaced";
    if (facts.workspace !== null) {
      if (facts.tab === "git") return "git";
      if (facts.tab === "architecture" && facts.hasArchitecture) return "architecture";
      if (facts.hasHistory) return "history";
    }
  }
  return facts.hasCurrent ? "stream" : "empty";
}
