// The panel for reading what changed: the scope tabs, the file list or step
// rail, the find bar, one card per file and the end section. It slides over the
// window from the right and can be tucked away to a handle.

import { memo, useCallback, useContext, useEffect, useMemo, useRef, useState, type CSSProperties, type ReactNode } from "react";

import { ArchitectureView } from "../architecture/ArchitectureView";
import { CodeFindings } from "../architecture/CodeFindings";
import { architectureLoads } from "../architecture/loads";
import { streamArchitecture } from "../architecture/streamLoaders";
import { useArchitecture } from "../architecture/useArchitecture";
import type { AppModel } from "../model/app";
import { SCOPE_LABELS, type ChangesTarget, type ScopeId } from "../model/changes";
import { readStored, writeStored } from "../model/prefs";
import { plural } from "../stream/transcript/text";
import { editTargetOf, type EditorHandle, type EditTarget, type FileWrite } from "./editing";
import {
  CHANGE_KINDS,
  clampList,
  clampPanel,
  entriesOf,
  filterEntries,
  linesOf,
  nextUnviewed,
  partsOf,
  spreadOf,
  startsOpen,
  stepEntry,
  TOP_PART,
  type Entry,
  type Part,
} from "./entries";
import { useCardReview } from "./cardReview";
import { ScrollingBox, useColumn } from "./column";
import { FileCard, shortStepTitle, type FilePutBackAction } from "./FileCard";
import { useHeldCards } from "./holding";
import { sameProps, useStandIns } from "./stable";
import { countHits, FIND_PAUSE_MS, findPattern, QUICK_FIND_LIMIT, renameable, stepHit } from "./find";
import { errorText, loadersOf, type Location } from "./loaders";
import { markOfFile } from "./lineColours";
import { type Parsed, type PatchRow } from "./patch";
import { measured } from "./near";
import { parseOf, ROW_PX, type Highlight, type RowPutBack } from "./PatchBody";
import { cannotPutBack, filePutBack, hunkOf, hunkRows, putBackRows, type FilePutBack } from "./putBack";
import { stepTitle } from "./StepRail";
import { crowdedMinutes, makerTimes, TurnClock, type Crowded } from "./turnClock";
import { FileList } from "./FileList";
import { listRowsOf } from "./listRows";
import { detoursOf } from "../stream/turns";
import { RenameBar } from "./RenameBar";
import type { DiffView } from "./types";
import { readViewed, storeViewed } from "./viewed";

// A card is drawn again only when what it shows changed.
const ShownCard = memo(FileCard, sameProps);

const JUMP_HOLD_MS = 600;
// Cards are drawn within this distance of the view; a card's heading is about this high.
const CARDS_NEAR_PX = 1500;
const CARD_HEAD_PX = 46;
const VIEWED_HOLD_MS = 800;

// Cards folded or opened by hand keep that while the page lives, per viewed key and file.
const handFolds = new Map<string, boolean>();
// The tab last chosen of a stream's diff, "Code" or "Architecture", while the program runs.
let chosenTab: "code" | "architecture" = "code";
const NO_ARCHITECTURE = { view: () => Promise.reject(new Error("no architecture")) };

export function DiffViewer({ model }: { model: AppModel }) {
  const target = model.changes.changes;
  if (!target) return null;
  const viewedKey = target.stream ?? model.nav.workspace ?? "";
  return (
    <TurnNames model={model} target={target}>
      <Panel key={viewedKey + "\0" + (target.scope ?? "") + "\0" + (target.turn ?? "")} model={model} target={target} viewedKey={viewedKey} />
    </TurnNames>
  );
}

// Every turn and hand edit the stream knows of, so that two in one minute are named apart.
function TurnNames({ model, target, children }: { model: AppModel; target: ChangesTarget; children: ReactNode }) {
  const events = model.content.stream === target.stream ? (model.content.whole ?? model.content.events) : null;
  const crowded = useMemo(
    () => crowdedMinutes([...makerTimes(events ?? []), ...(target.steps ?? []).filter((step) => step.kind !== "commit").map((step) => step.atMs)]),
    [events, target.steps],
  );
  return <TurnClock.Provider value={crowded}>{children}</TurnClock.Provider>;
}

const markOf = (entry: Entry): string => markOfFile(entry.fileKey, entry.file);

function Panel({ model, target, viewedKey }: { model: AppModel; target: ChangesTarget; viewedKey: string }) {
  const { changes, nav, backend } = model;
  const tucked = changes.tucked !== null;
  const content = target.steps ?? target.diff;
  const crowded = useContext(TurnClock);
  const parts = useMemo(() => (content ? partsOf(content) : []), [content]);
  const entries = useMemo(() => entriesOf(parts), [parts]);
  const files = entries.filter((entry) => !entry.file.pointer);
  const [marks, setMarks] = useState<string[]>(() => readViewed(viewedKey));
  const viewedSet = useMemo(() => new Set(marks), [marks]);
  const isViewed = useCallback((entry: Entry) => viewedSet.has(markOf(entry)), [viewedSet]);
  const [typed, setTyped] = useState("");
  const [sought, setSought] = useState("");
  const [wholeWord, setWholeWord] = useState(false);
  const [narrow, setNarrow] = useState(true);
  const [hit, setHit] = useState(-1);
  const [filterText, setFilterText] = useState("");
  const [kinds, setKinds] = useState<ReadonlySet<string>>(new Set());
  const [withComments, setWithComments] = useState(false);
  const [openDetours, setOpenDetours] = useState<ReadonlySet<string>>(new Set());
  const [picks, setPicks] = useState<ReadonlySet<string>>(new Set());
  const [current, setCurrent] = useState<string | null>(null);
  const [editing, setEditing] = useState<ReadonlySet<string>>(new Set());
  const [menu, setMenu] = useState(false);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [inFolders, setInFolders] = useState(() => readStored("diff-folders") === "on");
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
  const [colours, setColours] = useState(() => readStored("diff-colors") !== "off");
  const [highlight, setHighlight] = useState<Highlight | null>(null);
  useEffect(() => {
    if (!colours || highlight) return;
    let live = true;
    void import("./highlighter").then((module) => live && setHighlight(() => module.highlightLine));
    return () => {
      live = false;
    };
  }, [colours, highlight]);
  const [, setFoldsChanged] = useState(0);
  const carry = useRef<Set<string>>(new Set());
  const scroller = useRef<HTMLDivElement>(null);
  const findBox = useRef<HTMLInputElement>(null);
  const [width, setWidthRaw] = useState(() => Number(readStored("diff-width") ?? 1200) || 1200);
  const [listWidth, setListWidthRaw] = useState(() => Number(readStored("diff-list-width") ?? 320) || 320);
  const windowWidth = typeof window === "undefined" ? 1600 : window.innerWidth;
  const panelWidth = clampPanel(width, windowWidth);
  const shownListWidth = clampList(listWidth, panelWidth);
  const setWidth = (next: number) => {
    const clamped = clampPanel(next, window.innerWidth);
    setWidthRaw(clamped);
    writeStored("diff-width", String(clamped));
  };
  const setListWidth = (next: number) => {
    const clamped = clampList(next, panelWidth);
    setListWidthRaw(clamped);
    writeStored("diff-list-width", String(clamped));
  };

  const workspace = nav.workspace;
  const location: Location | null =
    target.worktree || target.scope === "open" ? (workspace ? { workspace } : null) : target.stream ? { stream: target.stream } : null;
  const loaders = useMemo(() => loadersOf(backend, location), [backend, location && JSON.stringify(location)]); // eslint-disable-line react-hooks/exhaustive-deps
  const lastStep = target.steps?.[target.steps.length - 1];
  const shownEnds = target.diff ? target.diff.from + ".." + target.diff.to : lastStep ? lastStep.diff.to : "";
  const arch = useMemo(
    () => (target.stream && !target.worktree && target.scope !== "open" ? streamArchitecture(backend, target.stream, target.scope, target.turn, shownEnds) : null),
    [backend, target.stream, target.worktree, target.scope, target.turn, shownEnds],
  );
  const [viewTab, setViewTabRaw] = useState(chosenTab);
  const setViewTab = (tab: "code" | "architecture") => {
    chosenTab = tab;
    setViewTabRaw(tab);
  };
  const archShown = arch !== null && viewTab === "architecture";
  // The reading waits for the diff, whose ends are part of its key.
  const endsKnown = !!(target.diff || target.steps || target.error);
  const archRead = useArchitecture(arch?.key ?? "", arch?.loaders ?? NO_ARCHITECTURE, archShown && endsKnown);
  // Pointing at the tab before the diff's ends came keeps the wish, so the reading
  // starts when they come instead of waiting for the pointer to leave and return.
  // The wish is held for the target, as the reading's key changes when the ends come.
  const wishFor = `${target.stream} ${target.scope} ${target.turn}`;
  const [aheadFor, setAheadFor] = useState<string | null>(null);
  const readAhead = () => {
    if (!arch) return;
    if (endsKnown) architectureLoads.start(arch.key, arch.loaders);
    else setAheadFor(wishFor);
  };
  useEffect(() => {
    if (arch && endsKnown && aheadFor === wishFor) architectureLoads.start(arch.key, arch.loaders);
  }, [arch, endsKnown, aheadFor, wishFor]);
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
    const card = on && list.length === 1 ? cardOf(list[0].key) : null;
    if (area && card && card.getBoundingClientRect().top < area.getBoundingClientRect().top)
      requestAnimationFrame(() => card.scrollIntoView?.({ block: "start" }));
  };

  // Finding: the typed text is sought at once for small changes, else after a pause.
  const patchChars = useMemo(() => entries.reduce((sum, entry) => sum + entry.file.patch.length, 0), [entries]);
  useEffect(() => {
    if (typed === "" || patchChars <= QUICK_FIND_LIMIT) {
      setSought(typed);
      return;
    }
    const timer = setTimeout(() => setSought(typed), FIND_PAUSE_MS);
    return () => clearTimeout(timer);
  }, [typed, patchChars]);
  const pattern = useMemo(() => findPattern(sought, wholeWord), [sought, wholeWord]);
  const hits = useMemo(() => (pattern ? new Map(entries.map((entry) => [entry.key, countHits(parseOf(entry.file).rows, pattern)])) : null), [entries, pattern]);

  const review = useCardReview(model, target);
  const streamEvents = target.steps && model.content.stream === target.stream ? (model.content.whole ?? model.content.events) : null;
  const stepDetours = useMemo(() => (streamEvents ? detoursOf(streamEvents) : []), [streamEvents]);
  const standIn = useStandIns();
  const historyOf = (entry: Entry) =>
    workspace && (backend.history || model.views.history) ? () => changes.fileHistory(entry.file.oldPath ?? entry.file.path, entry.file.submodule) : undefined;
  const commented = review.commented;
  const listed = filterEntries(entries, { text: filterText, kinds, withComments: withComments && commented.size > 0, commented, hits: pattern && narrow ? hits : null });
  const pickedEntries = picks.size === 0 ? listed : listed.filter((entry) => picks.has(entry.key) || picks.has(entry.part));
  const shown = pickedEntries;
  const totalHits = shown.reduce((sum, entry) => sum + (hits?.get(entry.key) ?? 0), 0);
  const mixed = files.some((e) => e.file.uncommitted) && files.some((e) => !e.file.uncommitted);
  const viewedCount = files.filter(isViewed).length;
  // The end of the list speaks of the files it follows, as picked.
  const shownFiles = shown.filter((entry) => !entry.file.pointer);
  const shownViewed = shownFiles.filter(isViewed).length;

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

  const cardOf = (key: string) => [...(scroller.current?.querySelectorAll<HTMLElement>(".file-card") ?? [])].find((each) => each.dataset.key === key) ?? null;
  // After a jump the current file stays put a while, not following the scrolling it caused.
  const heldUntil = useRef(0);
  const scrollTo = (key: string, holdMs = JUMP_HOLD_MS, onlyWhenOut = false) => {
    setCurrent(key);
    heldUntil.current = Date.now() + holdMs;
    const card = cardOf(key);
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
    const next = stepHit(hit, totalHits, dir);
    setHit(next);
    let before = 0;
    const holder = shown.find((entry) => {
      const count = hits?.get(entry.key) ?? 0;
      if (next < before + count) return true;
      before += count;
      return false;
    });
    const at = holder ? next - before : next;
    const mark = (tries: number) => {
      const card = holder ? cardOf(holder.key) : null;
      const found = card ? card.querySelectorAll(".find-hit") : (scroller.current?.querySelectorAll(".find-hit") ?? []);
      if (holder && (!card || found.length <= at) && tries > 0) return void requestAnimationFrame(() => mark(tries - 1));
      scroller.current?.querySelectorAll(".find-hit.current").forEach((each) => each.classList.remove("current"));
      found[at]?.classList.add("current");
      found[at]?.scrollIntoView?.({ block: "center" });
    };
    if (holder && !cardOf(holder.key)) bringIn(holder.key);
    // A folded card opens to show its hit.
    if (holder && !cardOpen(holder, shown.indexOf(holder))) fold(holder, true);
    mark(20);
  };

  // Leaving while an editor holds unsaved changes asks first.
  const editors = useRef(new Map<string, EditorHandle>());
  const registerEditor = useCallback((key: string, handle: EditorHandle | null) => {
    if (handle) editors.current.set(key, handle);
    else editors.current.delete(key);
  }, []);
  const [leaving, setLeaving] = useState<(() => void) | null>(null);
  const leave = (then: () => void) => {
    if ([...editors.current.values()].some((editor) => editor.dirty())) setLeaving(() => then);
    else then();
  };
  const unsaved = [...editors.current.values()].filter((editor) => editor.dirty());
  const close = () => leave(() => changes.close());
  const uncommittedPaths = useMemo(
    () => new Set(((model.checkout.status?.files ?? []) as { path: string }[]).map((file) => file.path)),
    [model.checkout.status],
  );
  // A turn's snapshot holds what was not committed then, so a file not committed
  // now changed since only where the checkout's version is another; a commit
  // holds none of it. The checkout's versions are read only when a file may be so.
  const snapshotEnd = target.turn !== null || target.scope === "turns";
  const mayHaveChanged =
    !!edit && !!target.stream && target.scope !== "open" && !target.worktree && files.some((entry) => !entry.file.uncommitted && uncommittedPaths.has(entry.file.path));
  const [checkoutBlobs, setCheckoutBlobs] = useState<ReadonlyMap<string, string | null> | null>(null);
  const readCheckout = snapshotEnd && mayHaveChanged && workspace && backend.workspaceDiff ? backend.workspaceDiff : null;
  useEffect(() => {
    if (!readCheckout || !workspace) return;
    let live = true;
    readCheckout(workspace).then(
      (open) => live && setCheckoutBlobs(new Map((open as DiffView).files.map((file) => [file.path, file.newBlob]))),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [readCheckout, workspace, model.checkout.status]);
  const changedSince = (entry: Entry) =>
    mayHaveChanged &&
    !entry.file.uncommitted &&
    uncommittedPaths.has(entry.file.path) &&
    (!snapshotEnd || (checkoutBlobs !== null && checkoutBlobs.has(entry.file.path) && checkoutBlobs.get(entry.file.path) !== entry.file.newBlob));

  // Window-wide keys while the panel is open and not tucked.
  const keys = useRef<(event: KeyboardEvent) => void>(() => undefined);
  keys.current = (event: KeyboardEvent) => {
    if (tucked) return;
    // The architecture has keys of its own, and the diff's would act on what is hidden.
    if (archShown && event.key !== "Escape") return;
    if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "f") {
      event.preventDefault();
      findBox.current?.focus();
      findBox.current?.select();
      return;
    }
    const into = event.target as HTMLElement | null;
    const inInput = !!into && (into.tagName === "INPUT" || into.tagName === "TEXTAREA" || into.tagName === "SELECT" || into.isContentEditable || !!into.closest?.(".cm-editor"));
    if (event.key === "Escape" && !(into?.tagName === "TEXTAREA") && !into?.closest?.(".cm-editor")) {
      if (leaving) setLeaving(null);
      else if (renaming) setRenaming(null);
      else if (typed !== "") {
        setTyped("");
        setSought("");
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
  // The file under the pointer is the current one.
  const onPointer = (event: { target: EventTarget }) =>
    follow(() => (event.target as HTMLElement).closest?.<HTMLElement>(".file-card")?.dataset.key ?? null);
  const onScroll = () => follow(currentByScroll);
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

  const [putBacks, setPutBacks] = useState<{ what: string; undo: FileWrite[] }[]>([]);
  const [putBackNote, setPutBackNote] = useState<string | null>(null);
  const write = async (target: EditTarget, plan: Pick<FilePutBack, "writes" | "undo" | "what">) => {
    if (target.blocked) return setPutBackNote(target.blocked);
    try {
      const written = await target.save(plan.writes);
      setPutBackNote(null);
      setPutBacks((was) => [...was, { what: plan.what, undo: plan.undo(written) }]);
      onSaved(written.map((w) => w.path));
    } catch (error) {
      setPutBackNote("Could not put it back: " + errorText(error));
    }
  };
  const undoPutBack = async () => {
    const last = putBacks[putBacks.length - 1];
    if (!last || !edit) return;
    if (edit.blocked) return setPutBackNote(edit.blocked);
    try {
      const written = await edit.save(last.undo);
      setPutBacks((was) => was.slice(0, -1));
      onSaved(written.map((w) => w.path));
    } catch (error) {
      setPutBackNote("Could not undo that: " + errorText(error));
    }
  };
  const putBackLines = async (entry: Entry, parsed: Parsed, hunk: number, picked: (row: PatchRow) => boolean, what: string) => {
    if (!edit) return;
    if (edit.blocked) return setPutBackNote(edit.blocked);
    const path = entry.file.path;
    try {
      const disk = await edit.diskFile(path);
      const { rows, newStart } = hunkRows(parsed, hunk);
      const text = putBackRows(disk.text, rows, newStart, picked);
      if (text === null) return setPutBackNote(cannotPutBack(path));
      await write(edit, {
        writes: [{ path, version: disk.version, text }],
        undo: (written) => [{ path, version: written.find((w) => w.path === path)?.version ?? "", text: disk.text }],
        what,
      });
    } catch (error) {
      setPutBackNote("Could not put it back: " + errorText(error));
    }
  };
  const rowPutBackOf = (entry: Entry): RowPutBack | null => {
    const { file } = entry;
    if (!edit || file.op === "D" || file.binary || file.pointer || editing.has(entry.key)) return null;
    const name = file.path.split("/").pop();
    return {
      row: (row, parsed) =>
        void putBackLines(entry, parsed, hunkOf(parsed, row), (r) => r === row, row.kind === "add" ? `Took line ${row.new} out of ${name}` : `Put line ${row.old} back in ${name}`),
      hunk:
        file.op === "M" && parseOf(file).hunks.length > 1
          ? (header, parsed) => {
              const hunk = hunkOf(parsed, header);
              const first = hunkRows(parsed, hunk).rows.find((row) => row.kind !== "ctx");
              void putBackLines(entry, parsed, hunk, () => true, `Put the hunk at line ${first?.new ?? first?.old ?? parsed.hunks[hunk].newStart} of ${name} back`);
            }
          : null,
    };
  };
  const filePutBackOf = (entry: Entry): FilePutBackAction | null => {
    const { file } = entry;
    if (!edit || file.binary || file.pointer || editing.has(entry.key)) return null;
    if (file.op === "D" && !file.oldBlob) return null;
    if (file.op !== "A" && file.op !== "D" && !file.oldBlob) return null;
    return {
      label: file.op === "D" ? "Restore file…" : file.op === "A" ? "Delete file…" : "Revert file…",
      plan: async () => {
        const [disk, older] = await Promise.all([
          file.op === "D" ? null : edit.diskFile(file.path),
          file.oldBlob && file.op !== "A" ? edit.oldText(file.submodule, file.oldBlob) : null,
        ]);
        return filePutBack(file, disk, older);
      },
      apply: (plan) => void write(edit, plan),
    };
  };

  const onSaved = (paths: string[]) => {
    for (const path of paths) {
      const same = entries.filter((entry) => entry.file.path === path);
      if (same.length > 0 && same.every(isViewed)) carry.current.add(path);
    }
    changes.reloadChanges();
  };

  if (tucked) {
    return (
      <button type="button" className="diff-handle" title="Back to the diff, as you left it" onClick={() => changes.untuck()}>
        ‹ {target.title}
        {files.length > 1 && ` · ${viewedCount}/${files.length} viewed`}
      </button>
    );
  }

  const offered: ScopeId[] = target.stream && !target.worktree && target.turn === null ? changes.scopesOf(target.stream) : [];
  if (target.scope && !offered.includes(target.scope) && offered.length > 0) offered.push(target.scope);
  const withTabs = offered.length > 1;
  const { added, removed } = linesOf(entries);
  const withList = !!target.steps || files.length > 1 || parts.length > 1;
  const pick = (key: string, more: boolean) =>
    setPicks((was) => {
      if (more) {
        const next = new Set(was);
        if (next.has(key)) next.delete(key);
        else next.add(key);
        return next;
      }
      return was.size === 1 && was.has(key) ? new Set() : new Set([key]);
    });
  const kindsPresent = CHANGE_KINDS.filter(([letter]) => files.some((entry) => entry.file.op[0] === letter));
  const style = { width: `${panelWidth}px` } as CSSProperties;

  return (
    <div className="diff-layer" onMouseDown={(event) => event.target === event.currentTarget && close()}>
      <aside className="diff-panel" style={style} role="dialog" aria-label="Changes">
        <Edge label="Resize the diff" step={40} onMove={(delta) => setWidth(panelWidth - delta)} onDrag={(x) => setWidth(window.innerWidth - x)} className="diff-edge" />
        <header className="diff-head">
          {!withTabs && <h2>{target.title}</h2>}
          {withTabs && (
            <div className="scope-tabs" role="tablist" aria-label="Which changes">
              {offered.map((scope) => (
                <button
                  key={scope}
                  type="button"
                  role="tab"
                  aria-selected={scope === target.scope}
                  className={scope === target.scope ? "tab active" : "tab"}
                  onClick={() => scope !== target.scope && target.stream && leave(() => changes.showChanges(target.stream!, scope, null))}
                >
                  {SCOPE_LABELS[scope]}
                </button>
              ))}
            </div>
          )}
          {arch && (
            <div className="scope-tabs view-tabs" role="tablist" aria-label="What to show">
              <button type="button" role="tab" aria-selected={!archShown} className={archShown ? "tab" : "tab active"} onClick={() => setViewTab("code")}>
                Code
              </button>
              <button
                type="button"
                role="tab"
                aria-selected={archShown}
                className={archShown ? "tab active" : "tab"}
                onPointerEnter={readAhead}
                onFocus={readAhead}
                onClick={() => setViewTab("architecture")}
              >
                Architecture
              </button>
            </div>
          )}
          {target.context && (
            <span className="muted diff-context" title={target.context}>
              {target.context}
            </span>
          )}
          {target.refreshing && (
            <span className="muted" title="This is how it was when you last opened it; the latest is being loaded">
              Updating…
            </span>
          )}
          {content && (
            <span className="diff-spread">
              {spreadOf(parts, target.steps)} <span className="added">+{added}</span> <span className="removed">−{removed}</span>
            </span>
          )}
          {files.length > 1 && (
            <span className="diff-progress" title="Press v to mark the file you are reading viewed and go on to the next">
              {viewedCount} of {files.length} viewed <progress value={viewedCount} max={files.length} />
            </span>
          )}
          <span className="diff-menu">
            <button type="button" className="icon" aria-label="View options" aria-expanded={menu} onClick={() => setMenu(!menu)}>
              ⋯
            </button>
            {menu && (
              <div className="menu" role="menu">
                <label>
                  <input
                    type="checkbox"
                    checked={colours}
                    onChange={(event) => {
                      const on = event.currentTarget.checked;
                      setColours(on);
                      writeStored("diff-colors", on ? "on" : "off");
                    }}
                  />{" "}
                  Colour the code
                </label>
                {!target.steps && (files.length > 1 || parts.length > 1) && (
                  <label>
                    <input
                      type="checkbox"
                      checked={inFolders}
                      onChange={(event) => {
                        const on = event.currentTarget.checked;
                        setInFolders(on);
                        writeStored("diff-folders", on ? "on" : "off");
                      }}
                    />{" "}
                    Show files in folders
                  </label>
                )}
                <button type="button" role="menuitem" onClick={() => (foldShown(() => true), setMenu(false))}>
                  Expand all
                </button>
                <button type="button" role="menuitem" onClick={() => (foldShown(() => false), setMenu(false))}>
                  Collapse all
                </button>
                <button
                  type="button"
                  role="menuitem"
                  title="Fold the files you have viewed and open the others, as when reading"
                  onClick={() => (foldShown((entry) => !isViewed(entry)), setMenu(false))}
                >
                  Collapse viewed
                </button>
                <p className="muted keys">
                  Keys: v viewed, on to the next · n next file · p previous · Ctrl+F find · Esc clears the find, then what is picked, then closes
                  {edit && " · e edits the file; in its editor Ctrl+S saves and Esc cancels"}
                </p>
              </div>
            )}
          </span>
          <button type="button" className="icon" title="Close (Esc)" aria-label="Close (Esc)" onClick={close}>
            ×
          </button>
        </header>
        {leaving && (
          <div className="leave-bar" role="alert">
            {unsaved.length === 1 ? `Your edit of ${unsaved[0].path.split("/").pop()} is not saved.` : `Your edits of ${unsaved.length} files are not saved.`}{" "}
            <button
              type="button"
              className="primary"
              onClick={async () => {
                const saved = await Promise.all(unsaved.map((editor) => editor.save()));
                if (saved.every(Boolean)) {
                  setLeaving(null);
                  leaving();
                }
              }}
            >
              Save
            </button>{" "}
            <button
              type="button"
              onClick={() => {
                unsaved.forEach((editor) => editor.discard());
                setLeaving(null);
                leaving();
              }}
            >
              Discard
            </button>{" "}
            <button
              type="button"
              onClick={() => {
                setLeaving(null);
                unsaved[0]?.focus();
              }}
            >
              Keep editing
            </button>
          </div>
        )}
        {target.diff?.note && <p className="diff-note warn">{target.diff.note}</p>}
        {archShown && arch && (
          <div className="diff-arch">
            {endsKnown ? <ArchitectureView loadKey={arch.key} loaders={arch.loaders} ends emptyText="No module at either end of this change." /> : <p className="muted">Loading…</p>}
          </div>
        )}
        {!archShown && archRead.reading?.state === "ready" && archRead.reading.code && <CodeFindings code={archRead.reading.code} view={archRead.reading.view} />}
        <div className="diff-body" hidden={archShown}>
          {withList && content && (
            <nav className="diff-list" aria-label="Files" style={{ flexBasis: shownListWidth }} ref={fileList}>
              {files.length >= 8 && (
                <div className="diff-filter">
                  <input type="search" placeholder="Filter files" aria-label="Filter files by path" value={filterText} onChange={(event) => setFilterText(event.currentTarget.value)} />
                  {kindsPresent.length > 1 &&
                    kindsPresent.map(([letter, label]) => (
                      <button
                        key={letter}
                        type="button"
                        className="chip"
                        aria-pressed={kinds.has(letter)}
                        onClick={() => setKinds((was) => (was.has(letter) ? new Set([...was].filter((k) => k !== letter)) : new Set([...was, letter])))}
                      >
                        {label}
                      </button>
                    ))}
                  {commented.size > 0 && (
                    <button type="button" className="chip" aria-pressed={withComments} onClick={() => setWithComments((was) => !was)}>
                      With comments
                    </button>
                  )}
                  {listed.length !== entries.length && (
                    <span className="muted">
                      {listed.length} of {plural(entries.length, "file")}
                    </span>
                  )}
                </div>
              )}
              <FileList
                rows={listRowsOf(parts, { listed, steps: !!target.steps, inFolders, folded: listFolds, isViewed, detours: stepDetours, openDetours })}
                onOpenDetour={(id) => setOpenDetours((was) => (was.has(id) ? new Set([...was].filter((one) => one !== id)) : new Set([...was, id])))}
                steps={!!target.steps}
                scroller={fileList}
                group={(part: Part) => <GroupHeading part={part} picked={picks.has(part.key)} onPick={(more) => pick(part.key, more)} />}
                onFold={foldList}
                picks={picks}
                current={current}
                hits={hits}
                isViewed={isViewed}
                onPick={pick}
              />
            </nav>
          )}
          {withList && content && (
            <Edge
              label="Resize the file list"
              step={20}
              onMove={(delta) => setListWidth(shownListWidth + delta)}
              onDrag={(x) => setListWidth(x - (window.innerWidth - panelWidth))}
              className="diff-list-edge"
            />
          )}
          <div className="diff-main" ref={scroller} onScroll={onScroll} onMouseMove={onPointer}>
            <div className="find-bar" role="search">
              <input
                ref={findBox}
                type="search"
                placeholder="Find in the changes (Ctrl+F)"
                aria-label="Find in the changes (Ctrl+F)"
                value={typed}
                onChange={(event) => {
                  setTyped(event.currentTarget.value);
                  setHit(-1);
                }}
                onKeyDown={(event) => {
                  if (event.key !== "Enter") return;
                  if (sought !== typed) setSought(typed);
                  else moveHit(event.shiftKey ? -1 : 1);
                }}
              />
              <label title="Not as part of a longer name">
                <input type="checkbox" checked={wholeWord} onChange={(event) => setWholeWord(event.currentTarget.checked)} /> Whole word
              </label>
              <label title="Show only the lines around what is found">
                <input type="checkbox" checked={narrow} onChange={(event) => setNarrow(event.currentTarget.checked)} /> Only matching
              </label>
              {shown.length > 0 &&
                (someFolded ? (
                  <button type="button" className="link" title="Open every file shown" onClick={() => foldShown(() => true)}>
                    Expand all
                  </button>
                ) : (
                  <button type="button" className="link" title="Fold every file shown" onClick={() => foldShown(() => false)}>
                    Collapse all
                  </button>
                ))}
              {pattern && (
                <>
                  <span className="muted">{totalHits === 0 ? "No matches" : `${hit < 0 ? 0 : hit + 1} of ${totalHits}`}</span>
                  <button type="button" className="icon" title="Previous match (Shift+Enter)" aria-label="Previous match (Shift+Enter)" onClick={() => moveHit(-1)}>
                    ▲
                  </button>
                  <button type="button" className="icon" title="Next match (Enter)" aria-label="Next match (Enter)" onClick={() => moveHit(1)}>
                    ▼
                  </button>
                  {edit && !renaming && renameable(sought) && (
                    <button
                      type="button"
                      className="link"
                      title="Rename it on the lines of the change's files that hold it, as they are in your checkout"
                      onClick={() => setRenaming(renameable(sought))}
                    >
                      Rename…
                    </button>
                  )}
                </>
              )}
            </div>
            {renaming && edit && (
              <RenameBar
                name={renaming}
                paths={[...new Set(shown.filter((entry) => !entry.file.pointer && !entry.file.binary && entry.file.op !== "D").map((entry) => entry.file.path))]}
                edit={edit}
                usesOutside={usesOutside}
                unsaved={unsaved.map((editor) => editor.path)}
                onClose={() => setRenaming(null)}
                onDone={(next, saved) => {
                  for (const editor of editors.current.values()) if (saved.includes(editor.path) && !editor.dirty()) editor.discard();
                  setRenaming(null);
                  setTyped(next);
                  setSought(next);
                  setWholeWord(true);
                  setHit(0);
                  onSaved(saved);
                }}
              />
            )}
            {picks.size > 0 && (
              <div className="picked-bar">
                Showing only {pickedText(picks, parts, entries, crowded)}{" "}
                <button type="button" className="link" onClick={() => setPicks(new Set())}>
                  Show all files
                </button>
              </div>
            )}
            {(putBacks.length > 0 || putBackNote) && (
              <div className="put-back-bar">
                {putBackNote ? (
                  <span>{putBackNote}</span>
                ) : (
                  <>
                    {putBacks[putBacks.length - 1].what}.{" "}
                    <button type="button" className="link" onClick={() => void undoPutBack()}>
                      Undo
                    </button>
                    {putBacks.length > 1 && <span className="muted"> {putBacks.length - 1} more before it</span>}
                  </>
                )}{" "}
                <button
                  type="button"
                  className="link"
                  title="Keep what was put back, and hide this"
                  onClick={() => {
                    if (putBackNote) setPutBackNote(null);
                    else setPutBacks([]);
                  }}
                >
                  Dismiss
                </button>
              </div>
            )}
            {!content && !target.error && <p className="muted">Loading…</p>}
            {target.error && <p className="patch-error">{target.error}</p>}
            {content && entries.length === 0 && <p className="muted">{emptyText(target)}</p>}
            {content && entries.length > 0 && listed.length === 0 && !pattern && <p className="muted">No file matches the filter.</p>}
            {pattern && totalHits === 0 && entries.length > 0 && (
              <p className="muted">{picks.size > 0 ? `Nothing in what is picked matches “${sought.trim()}”.` : `Nothing matches “${sought.trim()}”.`}</p>
            )}
            <div ref={cards} className="card-column">
              <ScrollingBox.Provider value={scroller}>
                {column
                  .pieces((index) => editing.has(shown[index].key) || held.has(shown[index].key) || shown[index].key === current)
                  .map((piece) => {
                    if ("spacer" in piece) return <div key={"spacer " + piece.at} className="card-spacer" style={{ height: piece.spacer }} />;
                    const index = piece.index;
                    const entry = shown[index];
                    const k = entry.key + "\0";
                    const rowPutBack = rowPutBackOf(entry);
                    const filePutBack = filePutBackOf(entry);
                    return (
                      <div key={entry.key} className="card-slot" data-slot={slotOf(entry, index)} ref={column.measure(slotOf(entry, index))}>
                        <ShownCard
                          entry={entry}
                          open={cardOpen(entry, index)}
                          viewed={isViewed(entry)}
                          mixed={mixed}
                          current={entry.key === current}
                          pattern={pattern}
                          onlyMatching={narrow}
                          loaders={loaders}
                          edit={edit}
                          editing={editing.has(entry.key)}
                          onToggle={standIn(k + "toggle", () => fold(entry, !cardOpen(entry, index)))!}
                          onViewed={standIn(k + "viewed", (on: boolean) => setViewed([entry], on))!}
                          onEdit={standIn(k + "edit", (on: boolean) =>
                            setEditing((was) => (on ? new Set([...was, entry.key]) : new Set([...was].filter((key) => key !== entry.key)))),
                          )!}
                          onSaved={standIn(k + "saved", onSaved)!}
                          onHistory={standIn(k + "history", historyOf(entry))}
                          comments={review.commentsFor(entry)}
                          why={review.whyFor(entry, standIn(k + "history", historyOf(entry)))}
                          origins={review.originsFor(entry)}
                          onHeld={standIn(k + "held", (on: boolean) => reportHeld(entry.key, on))}
                          onChangedSince={standIn(
                            k + "since",
                            changedSince(entry)
                              ? () => leave(() => changes.showChanges(target.stream!, "open", entry.file.path))
                              : undefined,
                          )}
                          hits={hits?.get(entry.key) ?? 0}
                          highlight={colours ? highlight : null}
                          registerEditor={registerEditor}
                          rowPutBack={rowPutBack && { row: standIn(k + "row", rowPutBack.row)!, hunk: standIn(k + "hunk", rowPutBack.hunk) ?? null }}
                          filePutBack={filePutBack && { label: filePutBack.label, plan: standIn(k + "plan", filePutBack.plan)!, apply: standIn(k + "apply", filePutBack.apply)! }}
                          fate={
                            entry.fate ? (
                              <FateTag
                                entry={entry}
                                parts={parts}
                                onReveal={standIn(k + "reveal", (key: string) => {
                                  const revealed = entries.find((e) => e.key === key);
                                  if (revealed && !shown.includes(revealed)) setPicks(new Set([revealed.part]));
                                  requestAnimationFrame(() => scrollTo(key));
                                })!}
                              />
                            ) : null
                          }
                        />
                      </div>
                    );
                  })}
              </ScrollingBox.Provider>
            </div>
            {content && shownFiles.length > 1 && (
              <div className="diff-end">
                {shownViewed < shownFiles.length ? (
                  <p>
                    {shownViewed === 0 ? `${plural(shownFiles.length, "file")} to look at.` : `${shownViewed} of ${plural(shownFiles.length, "file")} viewed.`}{" "}
                    <button
                      type="button"
                      className="link"
                      onClick={() => {
                        const first = shownFiles.find((entry) => !isViewed(entry));
                        if (first) scrollTo(first.key);
                      }}
                    >
                      Go to the first not viewed
                    </button>{" "}
                    <kbd>v</kbd> marks a file viewed and goes on to the next
                  </p>
                ) : (
                  <p>{shownFiles.length === 1 ? "The file is viewed." : `All ${shownFiles.length} files viewed.`}</p>
                )}
              </div>
            )}
          </div>
        </div>
      </aside>
    </div>
  );
}

// A drag handle that also moves with the arrow keys; `onMove` takes the change rightwards.
function Edge({ label, step, onMove, onDrag, className }: { label: string; step: number; onMove(delta: number): void; onDrag(x: number): void; className: string }) {
  return (
    <div
      role="separator"
      aria-label={label}
      aria-orientation="vertical"
      tabIndex={0}
      className={className}
      onKeyDown={(event) => {
        if (event.key === "ArrowLeft") onMove(-step);
        else if (event.key === "ArrowRight") onMove(step);
        else return;
        event.preventDefault();
        event.stopPropagation();
      }}
      onPointerDown={(event) => {
        event.preventDefault();
        const move = (moved: PointerEvent) => onDrag(moved.clientX);
        const up = () => {
          window.removeEventListener("pointermove", move);
          window.removeEventListener("pointerup", up);
        };
        window.addEventListener("pointermove", move);
        window.addEventListener("pointerup", up);
      }}
    />
  );
}

// The rail's items: each step, a run of steps that changed no file being one quiet item.
function emptyText(target: ChangesTarget): string {
  if (target.steps && target.scope === "commits") return "The branch has no commits of its own yet.";
  if (target.steps) return "No turn has changed files yet.";
  return "No file changes.";
}

function pickedText(picks: ReadonlySet<string>, parts: readonly Part[], entries: readonly Entry[], crowded: Crowded): string {
  const files = entries.filter((entry) => picks.has(entry.key));
  const steps = parts.filter((part) => part.step && picks.has(part.key));
  const repos = parts.filter((part) => !part.step && picks.has(part.key));
  if (picks.size === 1) {
    if (files[0]) return files[0].file.path;
    if (steps[0]) {
      const s = steps[0].step!;
      if (s.kind === "commit") return "commit " + s.key.slice(0, 7);
      if (s.key === "before") return "what was committed before the first turn";
      return (s.kind === "turn" ? "the turn at " : "the edit at ") + stepTitle(s, crowded).replace(/^(Turn|Edited) at /, "");
    }
    if (repos[0]) return repos[0].key === TOP_PART ? "the top level" : "submodule " + repos[0].submodule!.path;
  }
  return [
    files.length ? plural(files.length, "file") : null,
    steps.length ? plural(steps.length, "step") : null,
    repos.length ? plural(repos.length, "repository", "repositories") : null,
  ]
    .filter(Boolean)
    .join(" and ");
}

function GroupHeading({ part, picked, onPick }: { part: Part; picked: boolean; onPick(more: boolean): void }) {
  const sub = part.submodule;
  const title = "Click to show only this; click again for all. Ctrl+click picks more.";
  if (!sub)
    return (
      <button type="button" className={"group-head" + (picked ? " picked" : "")} title={title} onClick={(event) => onPick(event.ctrlKey || event.metaKey)}>
        Top level
      </button>
    );
  const where = sub.branch ?? (sub.to ? "detached at " + sub.to.slice(0, 7) : "detached");
  const op = part.pointer?.op === "A" ? "added" : part.pointer?.op === "D" ? "removed" : null;
  const line = [where, op, sub.commits.length ? plural(sub.commits.length, "commit") : null].filter(Boolean).join(" · ");
  const moves = part.pointer?.op === "M" && sub.from && sub.to ? ` · moves from ${sub.from.slice(0, 7)} to ${sub.to.slice(0, 7)}` : "";
  return (
    <button type="button" className={"group-head" + (picked ? " picked" : "")} title={title + moves} onClick={(event) => onPick(event.ctrlKey || event.metaKey)}>
      <code>{sub.path}</code> <span className="muted">{line}</span>
      {sub.unrecorded && (
        <span className="warn" title="The top level does not record these commits yet; its next commit does.">
          {" "}
          not recorded yet
        </span>
      )}
      {sub.uncommitted > 0 && (
        <span className="warn" title={sub.uncommitted === 1 ? "1 file has changes not committed in it yet." : `${sub.uncommitted} files have changes not committed in it yet.`}>
          {" "}
          {sub.uncommitted} not committed
        </span>
      )}
      {sub.note && (
        <span className="warn" title={sub.note[0].toUpperCase() + sub.note.slice(1) + "."}>
          {" "}
          files not shown
        </span>
      )}
    </button>
  );
}

function FateTag({ entry, parts, onReveal }: { entry: Entry; parts: readonly Part[]; onReveal(key: string): void }) {
  const fate = entry.fate;
  const crowded = useContext(TurnClock);
  if (!fate) return null;
  if (fate.state === "lands")
    return (
      <span className="tag" title="What lands has this file as this step left it">
        lands as left
      </span>
    );
  if (fate.state === "later") {
    const later = parts.find((part) => part.step?.key === fate.later);
    const laterEntry = later?.entries.find((e) => e.file.path === entry.file.path);
    return (
      <button
        type="button"
        className="tag link"
        title="A later step changed this file again: go to its change there"
        onClick={(event) => {
          event.stopPropagation();
          if (laterEntry) onReveal(laterEntry.key);
        }}
      >
        changed later{later?.step ? ": " + shortStepTitle(stepTitle(later.step, crowded)) : ""}
      </button>
    );
  }
  return (
    <span className="tag" title="What lands has this file otherwise, or not at all, and no later step changed it: it is not committed yet, or was changed outside the stream">
      not in what lands
    </span>
  );
}
