// What the diff panel holds while it is open: the files of the changes and which
// of them are listed, picked, viewed, folded and current; the find; the editors
// and what was put back; and the moves that the keys, the list and the cards
// share. The parts of the panel draw what this gives them.

import { useCallback, useEffect, useMemo, useRef, useState, type RefObject } from "react";

import type { AppModel } from "../../model/app";
import type { ChangesTarget, ScopeId } from "../../model/changes";
import { detoursOf, type DetourGroup } from "../../stream/turns";
import { useCardReview, type CardReview } from "../cardReview";
import { useColumn, type Column } from "../column";
import { editTargetOf, type EditTarget } from "../editing";
import {
  CHANGE_KINDS,
  entriesOf,
  linesOf,
  nextUnviewed,
  partsOf,
  startsOpen,
  stepEntry,
  type Entry,
  type Part,
} from "../entries";
import type { FileCardProps } from "../FileCard";
import { stepHit } from "../find";
import { useHeldCards } from "../holding";
import { markOfFile } from "../lineColours";
import { loadersOf, type Location } from "../loaders";
import { measured } from "../near";
import { ROW_PX } from "../PatchBody";
import { useStandIns } from "../stable";
import { readViewed, storeViewed } from "../viewed";
import { useArchitectureTab, type ArchitectureTab } from "./useArchitectureTab";
import { useChangedSince } from "./useChangedSince";
import { useFind, type Find } from "./useFind";
import { useLeaving, type Leaving } from "./useLeaving";
import { useListFilter, type ListFilter } from "./useListFilter";
import { usePanelLook, type PanelLook } from "./usePanelLook";
import { usePutBacks, type PutBacks } from "./usePutBacks";

const JUMP_HOLD_MS = 600;
// Cards are drawn within this distance of the view; a card's heading is about this high.
const CARDS_NEAR_PX = 1500;
const CARD_HEAD_PX = 46;
const VIEWED_HOLD_MS = 800;

// Cards folded or opened by hand keep that while the page lives, per viewed key and file.
const handFolds = new Map<string, boolean>();

const markOf = (entry: Entry): string => markOfFile(entry.fileKey, entry.file);

// What a card is given, but for the tag of what became of its file.
export type CardProps = Omit<FileCardProps, "fate">;

export interface PanelState {
  target: ChangesTarget;
  tucked: boolean;
  // The changes have come: a diff or steps.
  loaded: boolean;
  parts: Part[];
  entries: Entry[];
  // The entries that are files, not submodule pointers.
  files: Entry[];
  // The cards shown that are files, for the end of the list.
  shownFiles: Entry[];
  isViewed(entry: Entry): boolean;
  viewedCount: number;
  // The scopes the head offers as tabs.
  offered: ScopeId[];
  added: number;
  removed: number;
  // The file list or step rail is drawn beside the cards.
  withList: boolean;
  kindsPresent: readonly [string, string][];

  look: PanelLook;
  list: ListFilter;
  arch: ArchitectureTab;
  find: Find;
  leaving: Leaving;
  putBacks: PutBacks;
  review: CardReview;
  edit: EditTarget | null;
  usesOutside: ((name: string, except: string[]) => Promise<{ path: string; count: number }[]>) | null;
  stepDetours: DetourGroup[];

  current: string | null;
  menu: boolean;
  setMenu(open: boolean): void;
  renaming: string | null;
  setRenaming(name: string | null): void;

  // Some shown card is folded.
  someFolded: boolean;
  foldShown(open: (entry: Entry) => boolean): void;
  totalHits: number;
  moveHit(dir: 1 | -1): void;
  // Enter in the find box: seek what is typed, or go on to the next hit.
  findEnter(back: boolean): void;
  typeFind(text: string): void;
  scrollTo(key: string): void;
  close(): void;
  showScope(scope: ScopeId): void;
  // A rename is done: find the new name, and take the files it saved.
  renamed(next: string, saved: string[]): void;

  scroller: RefObject<HTMLDivElement | null>;
  findBox: RefObject<HTMLInputElement | null>;
  cards: RefObject<HTMLDivElement | null>;
  fileList: RefObject<HTMLElement | null>;
  onScroll(): void;
  onPointer(event: { target: EventTarget }): void;
  column: Column;
  // A card stays drawn wherever it is while it is edited, held or current.
  keptDrawn(index: number): boolean;
  slotOf(entry: Entry, index: number): string;
  cardProps(entry: Entry, index: number): CardProps;
  // What a card's tag does to show a later step's change of its file, picking that step where it is not shown.
  revealOf(entry: Entry): (key: string) => void;
}

export function usePanel(model: AppModel, target: ChangesTarget, viewedKey: string): PanelState {
  const { changes, nav, backend } = model;
  const tucked = changes.tucked !== null;
  const content = target.steps ?? target.diff;
  const parts = useMemo(() => (content ? partsOf(content) : []), [content]);
  const entries = useMemo(() => entriesOf(parts), [parts]);
  const files = entries.filter((entry) => !entry.file.pointer);
  const [marks, setMarks] = useState<string[]>(() => readViewed(viewedKey));
  const viewedSet = useMemo(() => new Set(marks), [marks]);
  const isViewed = useCallback((entry: Entry) => viewedSet.has(markOf(entry)), [viewedSet]);
  const [current, setCurrent] = useState<string | null>(null);
  const [editing, setEditing] = useState<ReadonlySet<string>>(new Set());
  const [menu, setMenu] = useState(false);
  const [renaming, setRenaming] = useState<string | null>(null);
  const look = usePanelLook(viewedKey);
  const [, setFoldsChanged] = useState(0);
  const carry = useRef<Set<string>>(new Set());
  const scroller = useRef<HTMLDivElement>(null);
  const findBox = useRef<HTMLInputElement>(null);

  const workspace = nav.workspace;
  const location: Location | null =
    target.worktree || target.scope === "open" ? (workspace ? { workspace } : null) : target.stream ? { stream: target.stream } : null;
  const loaders = useMemo(() => loadersOf(backend, location), [backend, location && JSON.stringify(location)]); // eslint-disable-line react-hooks/exhaustive-deps
  const arch = useArchitectureTab(backend, target);
  const own = nav.streams.find((s) => s.id === target.stream);
  const editLocation: Location | null = target.worktree
    ? workspace
      ? { workspace }
      : null
    : own?.own && workspace && own.repo === workspace && nav.wsState?.stream === own.id
      ? { stream: own.id }
      : null;
  const usesOutsideCommand = backend.usesOutside;
  const usesOutside = useMemo(
    () => (usesOutsideCommand && editLocation ? (name: string, except: string[]) => usesOutsideCommand(editLocation, name, except) as Promise<{ path: string; count: number }[]> : null),
    [usesOutsideCommand, editLocation && JSON.stringify(editLocation)], // eslint-disable-line react-hooks/exhaustive-deps
  );
  const busy = target.stream ? (model.activity.busy[target.stream] ?? false) : false;
  const edit = useMemo(
    () => editTargetOf(backend, editLocation, target.worktree ? workspace : (target.stream ?? null), busy ? "The agent is working in this checkout: you can save once its turn ends." : null),
    [backend, editLocation && JSON.stringify(editLocation), workspace, target.stream, target.worktree, busy], // eslint-disable-line react-hooks/exhaustive-deps
  );

  // Viewed marks of saved files carry over to their new versions.
  useEffect(() => {
    if (carry.current.size === 0 || !content) return;
    const carried = entries.filter((entry) => carry.current.has(entry.file.path)).map(markOf);
    carry.current = new Set();
    if (carried.length) setMarks((was) => storeViewed(viewedKey, [...was, ...carried]));
  }, [content, entries, viewedKey]);

  const setViewed = (list: readonly Entry[], on: boolean) => {
    const listed = new Set(list.map(markOf));
    setMarks((was) => storeViewed(viewedKey, on ? [...was.filter((m) => !listed.has(m)), ...listed] : was.filter((m) => !listed.has(m))));
    for (const entry of list) if (on) handFolds.delete(viewedKey + "\0" + entry.key);
    // A card whose top was above the view folds where the author can see it.
    const area = scroller.current;
    const card = on && list.length === 1 ? cardElement(list[0].key) : null;
    if (area && card && card.getBoundingClientRect().top < area.getBoundingClientRect().top)
      requestAnimationFrame(() => card.scrollIntoView?.({ block: "start" }));
  };

  const find = useFind(entries);
  const { pattern, hits } = find;

  const review = useCardReview(model, target);
  const streamEvents = target.steps && model.content.stream === target.stream ? (model.content.whole ?? model.content.events) : null;
  const stepDetours = useMemo(() => (streamEvents ? detoursOf(streamEvents) : []), [streamEvents]);
  const standIn = useStandIns();
  const historyOf = (entry: Entry) =>
    workspace && (backend.history || model.views.history) ? () => changes.fileHistory(entry.file.oldPath ?? entry.file.path, entry.file.submodule) : undefined;
  const list = useListFilter(entries, review.commented, find);
  const { shown, picks, setPicks } = list;
  const totalHits = shown.reduce((sum, entry) => sum + (hits?.get(entry.key) ?? 0), 0);
  const mixed = files.some((e) => e.file.uncommitted) && files.some((e) => !e.file.uncommitted);
  const viewedCount = files.filter(isViewed).length;
  // The end of the list speaks of the files it follows, as picked.
  const shownFiles = shown.filter((entry) => !entry.file.pointer);

  const cardOpen = (entry: Entry, index: number) => {
    const hand = handFolds.get(viewedKey + "\0" + entry.key);
    if (hand !== undefined) return hand;
    return startsOpen({ viewed: isViewed(entry), comments: false, focus: target.focus, path: entry.file.path, index });
  };
  const fold = (entry: Entry, open: boolean) => {
    handFolds.set(viewedKey + "\0" + entry.key, open);
    setFoldsChanged((n) => n + 1);
  };
  // Sets every shown card's fold, as the menu and the find bar do.
  const foldShown = (open: (entry: Entry) => boolean) => {
    shown.forEach((entry) => handFolds.set(viewedKey + "\0" + entry.key, open(entry)));
    setFoldsChanged((n) => n + 1);
  };
  const someFolded = shown.some((entry, index) => !cardOpen(entry, index));

  const cards = useRef<HTMLDivElement>(null);
  const fileList = useRef<HTMLElement>(null);
  // Cards being commented in stay drawn wherever they are.
  const { held, report: reportHeld } = useHeldCards();
  // A card's height is kept apart for its folded and open states, as folding changes it without drawing it.
  const slotOf = (entry: Entry, index: number) => entry.key + (cardOpen(entry, index) ? "" : "\0folded");
  const column = useColumn(
    scroller,
    cards,
    shown.map(slotOf),
    (index) => {
      const entry = shown[index];
      if (!cardOpen(entry, index)) return CARD_HEAD_PX;
      return CARD_HEAD_PX + (measured.get(entry.key) ?? entry.file.patchLines * ROW_PX + 12);
    },
    CARDS_NEAR_PX,
  );
  // Brings a card into the view, drawn or not, by where the column says it is.
  const bringIn = (key: string) => {
    const area = scroller.current;
    const index = shown.findIndex((entry) => entry.key === key);
    const offset = index < 0 ? null : column.offsetOf(slotOf(shown[index], index));
    if (area && offset !== null) area.scrollTop = column.columnTop() + offset;
  };

  const cardElement = (key: string) => [...(scroller.current?.querySelectorAll<HTMLElement>(".file-card") ?? [])].find((each) => each.dataset.key === key) ?? null;
  // After a jump the current file stays put a while, not following the scrolling it caused.
  const heldUntil = useRef(0);
  const scrollTo = (key: string, holdMs = JUMP_HOLD_MS, onlyWhenOut = false) => {
    setCurrent(key);
    heldUntil.current = Date.now() + holdMs;
    const card = cardElement(key);
    const area = scroller.current?.getBoundingClientRect();
    const top = card?.getBoundingClientRect().top ?? 0;
    // Moving on with v scrolls only to a card that starts above the view or near its bottom.
    if (onlyWhenOut && card && area && top >= area.top && top <= area.bottom - 120) return;
    if (card) card.scrollIntoView?.({ block: "start" });
    else bringIn(key);
  };

  // The focused file is scrolled to once the content is there.
  const focused = useRef(false);
  useEffect(() => {
    if (focused.current || !target.focus || entries.length === 0) return;
    const entry = entries.find((e) => e.file.path === target.focus);
    if (entry) {
      focused.current = true;
      scrollTo(entry.key);
    }
  }); // eslint-disable-line react-hooks/exhaustive-deps

  const markAndNext = () => {
    const at = shown.find((entry) => entry.key === current) ?? shown.find((entry) => !entry.file.pointer);
    if (!at) return;
    setViewed([at], true);
    const next = nextUnviewed(entries, at.key, (entry) => entry.key === at.key || isViewed(entry));
    if (!next) {
      scroller.current?.querySelector(".diff-end")?.scrollIntoView?.({ block: "end" });
      return;
    }
    if (picks.size === 1 && picks.has(at.key)) setPicks(new Set([next.key]));
    else if (picks.size > 0 && !shown.some((entry) => entry.key === next.key)) setPicks(new Set([next.part]));
    scrollTo(next.key, VIEWED_HOLD_MS, true);
  };

  const step = (dir: 1 | -1) => {
    if (picks.size === 1 && entries.some((entry) => picks.has(entry.key))) {
      const next = stepEntry(entries, [...picks][0], dir);
      if (next) {
        setPicks(new Set([next.key]));
        scrollTo(next.key);
      }
      return;
    }
    if (picks.size === 1 && parts.some((part) => picks.has(part.key))) {
      const holding = parts.filter((part) => part.entries.length > 0);
      const at = holding.findIndex((part) => picks.has(part.key));
      const next = holding[at + dir];
      if (next) setPicks(new Set([next.key]));
      return;
    }
    const next = stepEntry(shown, current, dir);
    if (next) scrollTo(next.key);
  };

  // A hit in a card not drawn yet is shown once the card is drawn, a few frames on at most.
  const moveHit = (dir: 1 | -1) => {
    const next = stepHit(find.hit, totalHits, dir);
    find.setHit(next);
    let before = 0;
    const holder = shown.find((entry) => {
      const count = hits?.get(entry.key) ?? 0;
      if (next < before + count) return true;
      before += count;
      return false;
    });
    const at = holder ? next - before : next;
    const mark = (tries: number) => {
      const card = holder ? cardElement(holder.key) : null;
      const found = card ? card.querySelectorAll(".find-hit") : (scroller.current?.querySelectorAll(".find-hit") ?? []);
      if (holder && (!card || found.length <= at) && tries > 0) return void requestAnimationFrame(() => mark(tries - 1));
      scroller.current?.querySelectorAll(".find-hit.current").forEach((each) => each.classList.remove("current"));
      found[at]?.classList.add("current");
      found[at]?.scrollIntoView?.({ block: "center" });
    };
    if (holder && !cardElement(holder.key)) bringIn(holder.key);
    // A folded card opens to show its hit.
    if (holder && !cardOpen(holder, shown.indexOf(holder))) fold(holder, true);
    mark(20);
  };

  const leaving = useLeaving();
  const { leave } = leaving;
  const close = () => leave(() => changes.close());
  const changedSince = useChangedSince(model, target, edit, files);

  // Window-wide keys while the panel is open and not tucked.
  const keys = useRef<(event: KeyboardEvent) => void>(() => undefined);
  keys.current = (event: KeyboardEvent) => {
    if (tucked) return;
    // The architecture has keys of its own, and the diff's would act on what is hidden.
    if (arch.shown && event.key !== "Escape") return;
    if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "f") {
      event.preventDefault();
      findBox.current?.focus();
      findBox.current?.select();
      return;
    }
    const into = event.target as HTMLElement | null;
    const inInput = !!into && (into.tagName === "INPUT" || into.tagName === "TEXTAREA" || into.tagName === "SELECT" || into.isContentEditable || !!into.closest?.(".cm-editor"));
    if (event.key === "Escape" && !(into?.tagName === "TEXTAREA") && !into?.closest?.(".cm-editor")) {
      if (leaving.pending) leaving.cancel();
      else if (renaming) setRenaming(null);
      else if (find.typed !== "") {
        find.setTyped("");
        find.setSought("");
      } else if (picks.size > 0) setPicks(new Set());
      else close();
      return;
    }
    if (inInput || event.ctrlKey || event.metaKey || event.altKey) return;
    if (event.key === "n") step(1);
    else if (event.key === "p") step(-1);
    else if (event.key === "v") markAndNext();
    else if (event.key === "e" && edit) {
      const at = shown.find((entry) => entry.key === current);
      if (at && !at.file.binary && !at.file.pointer && at.file.op !== "D") setEditing((was) => new Set([...was, at.key]));
    }
  };
  useEffect(() => {
    const listener = (event: KeyboardEvent) => keys.current(event);
    window.addEventListener("keydown", listener);
    return () => window.removeEventListener("keydown", listener);
  }, []);

  // The current file follows the scrolling: the first card that crosses a line a quarter down.
  const following = useRef(false);
  const follow = (pick: () => string | null) => {
    if (following.current || Date.now() < heldUntil.current) return;
    following.current = true;
    requestAnimationFrame(() => {
      following.current = false;
      const key = pick();
      if (key) setCurrent(key);
    });
  };
  const currentByScroll = (): string | null => {
    const area = scroller.current;
    if (!area) return null;
    const line = area.getBoundingClientRect().top + area.clientHeight / 4;
    for (const card of area.querySelectorAll<HTMLElement>(".file-card")) {
      const box = card.getBoundingClientRect();
      if (box.bottom >= line) return card.dataset.key ?? null;
    }
    // The cards there are not drawn yet: the column knows which it is.
    return shown[column.indexAt(area.scrollTop - column.columnTop() + area.clientHeight / 4)]?.key ?? null;
  };

  const onSaved = (paths: string[]) => {
    for (const path of paths) {
      const same = entries.filter((entry) => entry.file.path === path);
      if (same.length > 0 && same.every(isViewed)) carry.current.add(path);
    }
    changes.reloadChanges();
  };
  const putBacks = usePutBacks(edit, editing, onSaved);

  const offered: ScopeId[] = !tucked && target.stream && !target.worktree && target.turn === null ? changes.scopesOf(target.stream) : [];
  if (!tucked && target.scope && !offered.includes(target.scope) && offered.length > 0) offered.push(target.scope);
  const { added, removed } = linesOf(entries);

  const cardProps = (entry: Entry, index: number): CardProps => {
    const k = entry.key + "\0";
    const rowPutBack = putBacks.rowPutBackOf(entry);
    const filePutBack = putBacks.filePutBackOf(entry);
    return {
      entry,
      open: cardOpen(entry, index),
      viewed: isViewed(entry),
      mixed,
      current: entry.key === current,
      pattern,
      onlyMatching: find.narrow,
      loaders,
      edit,
      editing: editing.has(entry.key),
      onToggle: standIn(k + "toggle", () => fold(entry, !cardOpen(entry, index)))!,
      onViewed: standIn(k + "viewed", (on: boolean) => setViewed([entry], on))!,
      onEdit: standIn(k + "edit", (on: boolean) =>
        setEditing((was) => (on ? new Set([...was, entry.key]) : new Set([...was].filter((key) => key !== entry.key)))),
      )!,
      onSaved: standIn(k + "saved", onSaved)!,
      onHistory: standIn(k + "history", historyOf(entry)),
      comments: review.commentsFor(entry),
      why: review.whyFor(entry, standIn(k + "history", historyOf(entry))),
      origins: review.originsFor(entry),
      onHeld: standIn(k + "held", (on: boolean) => reportHeld(entry.key, on)),
      onChangedSince: standIn(k + "since", changedSince(entry) ? () => leave(() => changes.showChanges(target.stream!, "open", entry.file.path)) : undefined),
      hits: hits?.get(entry.key) ?? 0,
      highlight: look.colours ? look.highlight : null,
      registerEditor: leaving.registerEditor,
      rowPutBack: rowPutBack && { row: standIn(k + "row", rowPutBack.row)!, hunk: standIn(k + "hunk", rowPutBack.hunk) ?? null },
      filePutBack: filePutBack && { label: filePutBack.label, plan: standIn(k + "plan", filePutBack.plan)!, apply: standIn(k + "apply", filePutBack.apply)! },
    };
  };

  return {
    target,
    tucked,
    loaded: !!content,
    parts,
    entries,
    files,
    shownFiles,
    isViewed,
    viewedCount,
    offered,
    added,
    removed,
    withList: !!target.steps || files.length > 1 || parts.length > 1,
    kindsPresent: CHANGE_KINDS.filter(([letter]) => files.some((entry) => entry.file.op[0] === letter)),

    look,
    list,
    arch,
    find,
    leaving,
    putBacks,
    review,
    edit,
    usesOutside,
    stepDetours,

    current,
    menu,
    setMenu,
    renaming,
    setRenaming,

    someFolded,
    foldShown,
    totalHits,
    moveHit,
    findEnter: (back) => {
      if (find.sought !== find.typed) find.setSought(find.typed);
      else moveHit(back ? -1 : 1);
    },
    typeFind: (text) => {
      find.setTyped(text);
      find.setHit(-1);
    },
    scrollTo: (key) => scrollTo(key),
    close,
    showScope: (scope) => {
      if (scope !== target.scope && target.stream) leave(() => changes.showChanges(target.stream!, scope, null));
    },
    renamed: (next, saved) => {
      for (const editor of leaving.editors.current.values()) if (saved.includes(editor.path) && !editor.dirty()) editor.discard();
      setRenaming(null);
      find.setTyped(next);
      find.setSought(next);
      find.setWholeWord(true);
      find.setHit(0);
      onSaved(saved);
    },

    scroller,
    findBox,
    cards,
    fileList,
    onScroll: () => follow(currentByScroll),
    onPointer: (event) => follow(() => (event.target as HTMLElement).closest?.<HTMLElement>(".file-card")?.dataset.key ?? null),
    column,
    keptDrawn: (index) => editing.has(shown[index].key) || held.has(shown[index].key) || shown[index].key === current,
    slotOf,
    cardProps,
    revealOf: (entry) =>
      standIn(entry.key + "\0reveal", (key: string) => {
        const revealed = entries.find((e) => e.key === key);
        if (revealed && !shown.includes(revealed)) setPicks(new Set([revealed.part]));
        requestAnimationFrame(() => scrollTo(key));
      })!,
  };
}
