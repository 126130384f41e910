// The frame's preferences in the web view's local storage. Storage may be
// missing or full; a failed read counts as absent and a failed write is dropped.

export function readStored(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

// null removes the key.
export function writeStored(key: string, value: string | null): void {
  try {
    if (value === null) window.localStorage.removeItem(key);
    else window.localStorage.setItem(key, value);
  } catch {
    // The preference just does not outlive the page.
  }
}

export function readWidth(key: "sidebar-width" | "changes-width", fallback: number): number {
  const stored = Number(readStored(key) ?? NaN);
  return Number.isFinite(stored) && stored > 0 ? stored : fallback;
}

export const storedTheme = (): string => readStored("theme") ?? "system";

export function applyTheme(theme: string, root: HTMLElement = document.documentElement): void {
  writeStored("theme", theme === "system" ? null : theme);
  if (theme === "system") root.removeAttribute("data-theme");
  else root.setAttribute("data-theme", theme);
}

export const changesPanelShown = (): boolean => readStored("changes-panel") !== "hidden";
export const storeChangesPanel = (shown: boolean): void => writeStored("changes-panel", shown ? null : "hidden");

export const keptGone = (): string[] => (readStored("kept-gone") ?? "").split(",").filter(Boolean);

export function keepGone(id: string): string[] {
  const kept = keptGone();
  if (!kept.includes(id)) kept.push(id);
  writeStored("kept-gone", kept.join(","));
  return kept;
}
