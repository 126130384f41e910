// Small pure pieces of the frame's controllers: error texts, version order and
// the panel widths.

// Failed calls reach the author as the program's own sentence.
export function errorText(error: unknown): string {
  const text = error instanceof Error ? error.message : String(error);
  return text.startsWith("Error: ") ? text.slice("Error: ".length) : text;
}

// Clears the error, runs the task, and on failure shows its text; tells whether it worked.
export function makeGuard(setError: (error: string | null) => void) {
  return async function guard(task: () => unknown): Promise<boolean> {
    setError(null);
    try {
      await task();
      return true;
    } catch (error) {
      setError(errorText(error));
      return false;
    }
  };
}

// Numeric part by part, each counted by its leading digits; "1.2.0-beta" equals "1.2.0-0" since a word counts as 0.
export function compareVersions(a: string, b: string): number {
  const parts = (v: string) => v.split(/[.+-]/).map((p) => Number(/^\d*/.exec(p)![0] || "0"));
  const [x, y] = [parts(a), parts(b)];
  for (let at = 0; at < Math.max(x.length, y.length); at++) {
    const d = (x[at] ?? 0) - (y[at] ?? 0);
    if (d !== 0) return Math.sign(d);
  }
  return 0;
}

export const isNewer = (version: string | null | undefined, than: string | null | undefined): boolean =>
  !!version && !!than && compareVersions(version, than) > 0;

export const MAIN_MIN = 480;
export const PANEL_MIN = 200;
export const PANEL_STEP = 20;

const clamp = (value: number, low: number, high: number) => Math.max(low, Math.min(high, value));

export interface PanelLayout {
  sidebar: number;
  sidebarMax: number;
  changes: number;
  changesMax: number;
}

// Widths shown for the stored ones in a window of the given width.
export function panelLayout(windowWidth: number, storedSidebar: number, storedChanges: number, changesBeside: boolean): PanelLayout {
  const sidebarMax = Math.min(560, windowWidth - MAIN_MIN - (changesBeside ? 210 : 5));
  const sidebar = clamp(storedSidebar, PANEL_MIN, sidebarMax);
  const changesMax = Math.min(640, windowWidth - MAIN_MIN - sidebar - 10);
  const changes = clamp(storedChanges, PANEL_MIN, changesMax);
  return { sidebar, sidebarMax, changes, changesMax };
}

// Arrow keys on a resizer; the changes panel's resizer sits on its left edge, so it turns the other way.
export function nudge(width: number, max: number, key: string, panel: "sidebar" | "changes"): number {
  const widen = panel === "sidebar" ? "ArrowRight" : "ArrowLeft";
  const narrow = panel === "sidebar" ? "ArrowLeft" : "ArrowRight";
  if (key === widen) return Math.min(max, width + PANEL_STEP);
  if (key === narrow) return Math.max(PANEL_MIN, width - PANEL_STEP);
  return width;
}

export interface UpdateFacts {
  appVersion: string | null;
  // "snap" when something else updates the program.
  updatedBy: string | null;
  signedIn: boolean;
  isAdmin: boolean;
  downloads: { version: string | null; server?: string | null; latest?: string | null };
  latestRelease: string | null;
}

export interface UpdateOffers {
  update: string | null;
  releaseOut: string | null;
  serverBehind: { latest: string; server: string } | null;
}

// What the frame offers: the account server's build, a public release while signed out,
// and, for admins, news that their server itself is behind.
export function updateOffers(facts: UpdateFacts): UpdateOffers {
  const { appVersion, updatedBy, signedIn, isAdmin, downloads, latestRelease } = facts;
  const offered = downloads.version;
  const { server, latest } = downloads;
  return {
    update: updatedBy === null && isNewer(offered, appVersion) ? offered : null,
    releaseOut: !signedIn && isNewer(latestRelease, appVersion) ? latestRelease : null,
    serverBehind: signedIn && isAdmin && server && latest && isNewer(latest, server) ? { latest, server } : null,
  };
}
