// Which main-area tabs show and which page the main area shows.

import type { AppModel, Tab } from "../model/app";

export interface TabFacts {
  workspace: string | null;
  unplaced: boolean;
  browsing: boolean;
  guideOpen: boolean;
  // Whether the page behind each tab is there: its view, with what it calls.
  hasGit: boolean;
  hasHistory: boolean;
  hasArchitecture: boolean;
  // The no-repository panel is there for the two dialogs it opens.
  canPlace: boolean;
}

export const TAB_LABELS: Record<Tab, string> = { stream: "Stream", git: "Git", history: "History", architecture: "Architecture" };

export function tabFacts({ nav, stream, backend, views, dialogs }: AppModel): TabFacts {
  return {
    workspace: nav.workspace,
    unplaced: stream.unplaced,
    browsing: nav.browsing && !!views.team,
    guideOpen: nav.guideOpen && !!views.guide,
    hasGit: !!views.git && !!backend.workspaceStatus,
    hasHistory: !!views.history && !!backend.history,
    hasArchitecture: !!views.architecture && !!backend.checkoutArchitecture,
    canPlace: !!dialogs.openWhere,
  };
}

export function shownTabs(facts: TabFacts): Tab[] {
  if ((facts.workspace === null && !facts.unplaced) || facts.browsing || facts.guideOpen) return [];
  const offered: [Tab, boolean][] = facts.unplaced
    ? [["git", facts.canPlace]]
    : [
        ["git", facts.hasGit],
        ["history", facts.hasHistory],
        ["architecture", facts.hasArchitecture],
      ];
  const tabs = offered.filter(([, shown]) => shown).map(([tab]) => tab);
  // The Stream tab alone would choose nothing.
  return tabs.length > 0 ? ["stream", ...tabs] : [];
}

// Whether a control that opens the tab leads anywhere.
export const offersTab = (model: AppModel, tab: Tab): boolean => shownTabs(tabFacts(model)).includes(tab);

export type Page = "guide" | "team" | "unplaced" | "git" | "history" | "architecture" | "stream" | "empty";

export function pageOf(facts: TabFacts & { tab: Tab; hasCurrent: boolean }): Page {
  if (facts.guideOpen) return "guide";
  if (facts.browsing) return "team";
  return tabPage(facts) ?? (facts.hasCurrent ? "stream" : "empty");
}

// The page of a tab other than Stream, when it has one to show.
function tabPage(facts: TabFacts & { tab: Tab }): Page | null {
  if (facts.tab === "stream") return null;
  if (facts.unplaced) return facts.canPlace ? "unplaced" : null;
  if (facts.workspace === null) return null;
  if (facts.tab === "git") return facts.hasGit ? "git" : null;
  if (facts.tab === "architecture" && facts.hasArchitecture) return "architecture";
  return facts.hasHistory ? "history" : null;
}
