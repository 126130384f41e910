// The frame's stored preferences: the changes panel, the colour theme and the
// streams kept although their branch is gone.

import { useCallback, useEffect, useMemo, useState } from "react";

import { applyTheme, changesPanelShown, keepGone as storeKeptGone, keptGone as storedKeptGone, storeChangesPanel, storedTheme } from "./prefs";

export interface Preferences {
  changesPanel: boolean;
  setChangesPanel(shown: boolean): void;
  theme: string;
  setTheme(theme: string): void;
  keptGone: string[];
  keepGone(id: string): void;
}

export function usePreferences(): Preferences {
  const [changesPanel, setShown] = useState(changesPanelShown);
  const [theme, setTheme] = useState(storedTheme);
  const [keptGone, setKeptGone] = useState(storedKeptGone);

  useEffect(() => applyTheme(theme), [theme]);

  const setChangesPanel = useCallback((shown: boolean) => {
    storeChangesPanel(shown);
    setShown(shown);
  }, []);
  const keepGone = useCallback((id: string) => setKeptGone(storeKeptGone(id)), []);

  return useMemo(
    () => ({ changesPanel, setChangesPanel, theme, setTheme, keptGone, keepGone }),
    [changesPanel, setChangesPanel, theme, keptGone, keepGone],
  );
}
