// How the reader set the panel up: its width and the file list's, the code
// coloured or plain, the files in folders and which of the list's folders are
// folded. Each is kept with the page's stored choices.

import { useEffect, useState } from "react";

import { readStored, writeStored } from "../../model/prefs";
import { clampList, clampPanel } from "../entries";
import type { Highlight } from "../PatchBody";

export interface PanelLook {
  colours: boolean;
  setColours(on: boolean): void;
  // The colouring, once its module is loaded.
  highlight: Highlight | null;
  inFolders: boolean;
  setInFolders(on: boolean): void;
  // The list's folded folders and groups, by key.
  listFolds: ReadonlySet<string>;
  foldList(key: string): void;
  // The widths as drawn, within what the window allows.
  panelWidth: number;
  listWidth: number;
  setWidth(next: number): void;
  setListWidth(next: number): void;
}

// The list's folds are kept per viewed key.
export function usePanelLook(viewedKey: string): PanelLook {
  const [inFolders, setInFoldersRaw] = useState(() => readStored("diff-folders") === "on");
  const [listFolds, setListFolds] = useState<ReadonlySet<string>>(() => {
    try {
      return new Set(JSON.parse(readStored("diff-list-folded:" + viewedKey) ?? "[]") as string[]);
    } catch {
      return new Set();
    }
  });
  const foldList = (key: string) =>
    setListFolds((was) => {
      const next = new Set(was);
      if (next.has(key)) next.delete(key);
      else next.add(key);
      writeStored("diff-list-folded:" + viewedKey, next.size === 0 ? null : JSON.stringify([...next]));
      return next;
    });
  const [colours, setColoursRaw] = useState(() => readStored("diff-colors") !== "off");
  const [highlight, setHighlight] = useState<Highlight | null>(null);
  useEffect(() => {
    if (!colours || highlight) return;
    let live = true;
    void import("../highlighter").then((module) => live && setHighlight(() => module.highlightLine));
    return () => {
      live = false;
    };
  }, [colours, highlight]);
  const [width, setWidthRaw] = useState(() => Number(readStored("diff-width") ?? 1200) || 1200);
  const [listWidth, setListWidthRaw] = useState(() => Number(readStored("diff-list-width") ?? 320) || 320);
  const windowWidth = typeof window === "undefined" ? 1600 : window.innerWidth;
  const panelWidth = clampPanel(width, windowWidth);
  const shownListWidth = clampList(listWidth, panelWidth);

  return {
    colours,
    setColours: (on) => {
      setColoursRaw(on);
      writeStored("diff-colors", on ? "on" : "off");
    },
    highlight,
    inFolders,
    setInFolders: (on) => {
      setInFoldersRaw(on);
      writeStored("diff-folders", on ? "on" : "off");
    },
    listFolds,
    foldList,
    panelWidth,
    listWidth: shownListWidth,
    setWidth: (next) => {
      const clamped = clampPanel(next, window.innerWidth);
      setWidthRaw(clamped);
      writeStored("diff-width", String(clamped));
    },
    setListWidth: (next) => {
      const clamped = clampList(next, panelWidth);
      setListWidthRaw(clamped);
      writeStored("diff-list-width", String(clamped));
    },
  };
}
