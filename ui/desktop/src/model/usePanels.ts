// The sidebar's and the changes panel's widths: stored, fitted to the window,
// dragged with the pointer and nudged with the arrow keys.

import { useCallback, useEffect, useMemo, useState } from "react";

import type { Panels } from "./app";
import { nudge, PANEL_MIN, panelLayout } from "./frame";
import { readWidth, writeStored } from "./prefs";
import { useLatest } from "./syncedState";

export const SIDEBAR_DEFAULT = 280;
export const CHANGES_DEFAULT = 260;

type Panel = "sidebar" | "changes";

const clamp = (value: number, max: number) => Math.round(Math.max(PANEL_MIN, Math.min(max, value)));

// `changesBeside`: the changes panel stands beside an open checkout, leaving the sidebar less room.
export function usePanels(changesBeside: boolean): Panels {
  const [windowWidth, setWindowWidth] = useState(() => window.innerWidth);
  const [sidebar, setSidebar] = useState(() => readWidth("sidebar-width", SIDEBAR_DEFAULT));
  const [changes, setChanges] = useState(() => readWidth("changes-width", CHANGES_DEFAULT));
  const [resizing, setResizing] = useState<Panel | null>(null);

  useEffect(() => {
    const fit = () => setWindowWidth(window.innerWidth);
    window.addEventListener("resize", fit);
    return () => window.removeEventListener("resize", fit);
  }, []);

  const layout = panelLayout(windowWidth, sidebar, changes, changesBeside);
  const latest = useLatest(layout);

  const storeSidebar = useCallback((width: number) => {
    setSidebar(width);
    writeStored("sidebar-width", String(width));
  }, []);
  const storeChanges = useCallback((width: number) => {
    setChanges(width);
    writeStored("changes-width", String(width));
  }, []);

  useEffect(() => {
    if (!resizing) return;
    const move = (event: PointerEvent) => {
      const { sidebarMax, changesMax } = latest.current;
      if (resizing === "sidebar") storeSidebar(clamp(event.clientX, sidebarMax));
      else storeChanges(clamp(window.innerWidth - event.clientX, changesMax));
    };
    const release = () => setResizing(null);
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", release);
    window.addEventListener("pointercancel", release);
    return () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", release);
      window.removeEventListener("pointercancel", release);
    };
  }, [resizing, latest, storeSidebar, storeChanges]);

  const nudgeSidebar = useCallback(
    (key: string) => {
      const { sidebar: shown, sidebarMax } = latest.current;
      const next = nudge(shown, sidebarMax, key, "sidebar");
      if (next !== shown) storeSidebar(next);
    },
    [latest, storeSidebar],
  );
  const nudgeChanges = useCallback(
    (key: string) => {
      const { changes: shown, changesMax } = latest.current;
      const next = nudge(shown, changesMax, key, "changes");
      if (next !== shown) storeChanges(next);
    },
    [latest, storeChanges],
  );

  return useMemo(
    () => ({ sidebarShown: layout.sidebar, changesShown: layout.changes, resizing, setResizing, nudgeSidebar, nudgeChanges }),
    [layout.sidebar, layout.changes, resizing, nudgeSidebar, nudgeChanges],
  );
}
