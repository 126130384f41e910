// The stream's transcript: the rows of its events, a window of the latest of
// them that grows as the reader scrolls up, and the work going on at the end.

import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";

import type { EventView } from "../../model/types";
import type { TranscriptActions } from "./actions";
import { noPlaces, placeRows } from "./blocks";
import { transcriptFacts } from "./facts";
import { TurnGrouper } from "./items";
import type { TranscriptProps } from "./props";
import { buildRows, rowMatches, signInCards, signInNames, tailRows, windowOf, type Offers, type SignInCards, type TranscriptRow } from "./rows";
import { RowBlock } from "./RowBlock";
import { RowView } from "./RowView";
import { keepSame, sameValue } from "./same";

const FIRST_ROWS = 150;
const MORE_ROWS = 50;
// Rows are drawn this many a frame, newest first, so that no frame draws long.
const ROWS_PER_FRAME = 15;
const ABOVE_REVEAL = 20;
// How long an ask for earlier events counts as running.
const EARLIER_WAIT_MS = 5000;
// How close above the view "Show earlier" may come before it shows more by itself.
const EARLIER_MARGIN = "600px 0px 0px 0px";

const toggled = (set: ReadonlySet<string>, value: string) => {
  const next = new Set(set);
  if (!next.delete(value)) next.add(value);
  return next;
};

function scrollerOf(element: Element): Element {
  for (let at = element.parentElement; at; at = at.parentElement) {
    const overflow = getComputedStyle(at).overflowY;
    if (overflow === "auto" || overflow === "scroll" || overflow === "overlay") return at;
  }
  return document.scrollingElement ?? document.documentElement;
}

interface RowBuild {
  inputs: unknown[];
  rows: TranscriptRow[];
}

// The last two builds stay, so that opening and closing a fold again costs nothing.
function cachedRows(builds: RowBuild[], inputs: unknown[], build: () => TranscriptRow[]): TranscriptRow[] {
  const same = (kept: RowBuild) => kept.inputs.every((value, at) => Object.is(value, inputs[at]) || (value instanceof Map && sameValue(value, inputs[at])));
  const hit = builds.find(same);
  if (hit) return hit.rows;
  const rows = build();
  builds.unshift({ inputs, rows });
  builds.length = Math.min(builds.length, 2);
  return rows;
}

export function Transcript(props: TranscriptProps) {
  const { stream, hasEarlier, live, busy, running, background, heardMs, reveal, annotations, undoable, plan, failure = null } = props;

  const latest = useRef(props);
  useLayoutEffect(() => {
    latest.current = props;
  });

  const [open, setOpen] = useState(() => ({ stream, detours: new Set<string>() as ReadonlySet<string>, wakes: new Set<string>() as ReadonlySet<string> }));
  let opened = open;
  if (open.stream !== stream) {
    opened = { stream, detours: new Set(), wakes: new Set() };
    setOpen(opened);
  }

  const actions = useMemo<TranscriptActions>(
    () => ({
      props: () => latest.current,
      toggleDetour: (id) => setOpen((was) => ({ ...was, detours: toggled(was.detours, id) })),
      toggleWake: (turn) => setOpen((was) => ({ ...was, wakes: toggled(was.wakes, turn) })),
    }),
    [],
  );

  // Every load brings the whole page as new objects; events that did not change
  // stay the objects they were, so that rows built from them compare by reference
  // and the turns made of them are not grouped again. The summaries of what lies
  // before the page make no rows of their own and are taken as they come.
  const keptEvents = useRef(new Map<string, EventView>());
  const { earlier, events } = useMemo(() => {
    const events = keepSame(keptEvents.current, props.events, (event) => event.id);
    const kept = new Map<string, EventView>();
    for (const event of events) kept.set(event.id, event);
    keptEvents.current = kept;
    return { earlier: props.earlier, events };
  }, [props.earlier, props.events]);

  // Activity views arrive as new objects on every poll; only a change of content counts.
  const backgroundKey = background ? JSON.stringify(background) : null;
  const grouper = useRef<TurnGrouper | null>(null);
  grouper.current ??= new TurnGrouper();
  const grouped = useMemo(() => {
    const facts = transcriptFacts({ earlier, events, busy, background });
    return { facts, items: grouper.current!.group(facts.shown) };
  }, [earlier, events, busy, backgroundKey]);

  // The sign-in cards follow the page's offer, which changes when the stream's
  // session view loads; only a change of what they show counts.
  const signInNamed = useMemo(() => signInNames(grouped.facts, failure), [grouped, failure]);
  const keptSignIns = useRef<SignInCards>(new Map());
  const signIns = useMemo(() => {
    const cards = signInCards(signInNamed, props.signIn);
    if (!sameValue(cards, keptSignIns.current)) keptSignIns.current = cards;
    return keptSignIns.current;
  }, [signInNamed, props.signIn]);

  const offers: Offers = {
    undo: !!props.onUndo,
    showChanges: !!props.onShowChanges,
    commit: !!props.onCommit,
    fold: !!props.onFold,
    unfold: !!props.onUnfold,
    redo: !!props.onRedo,
    relabel: !!props.onRelabel,
    requests: !!props.requests,
    showComment: !!props.onShowComment,
  };
  const builds = useRef<RowBuild[]>([]);
  const request = plan?.request ?? null;
  const built = cachedRows(builds.current, [grouped, Object.values(offers).join(), undoable ?? null, request, opened.detours, opened.wakes, annotations, signIns], () =>
    buildRows(grouped.items, grouped.facts, {
      busy,
      annotations,
      undoable: undoable ?? null,
      offers,
      openDetours: opened.detours,
      openWakes: opened.wakes,
      background: grouped.facts.backgroundHere ? background : null,
      plan: request,
      signIns,
    }),
  );
  // Rows that did not change stay the objects they were, so their blocks are left alone.
  const keptRows = useRef(new Map<string, TranscriptRow>());
  const rows = useMemo(() => {
    const rows = keepSame(keptRows.current, built, (row) => row.key);
    keptRows.current = new Map(rows.map((row) => [row.key, row]));
    return rows;
  }, [built]);
  const places = useRef({ stream, places: noPlaces() });
  const blockOf = useMemo(() => {
    if (places.current.stream !== stream) places.current = { stream, places: noPlaces() };
    return placeRows(places.current.places, rows.map((row) => row.key));
  }, [stream, rows]);
  const tail = useMemo(
    () => tailRows(grouped.facts, { live, busy, running, background, heardMs, failure, signIns }),
    [grouped, live, busy, running, background, heardMs, failure, signIns],
  );

  // ---- the window ----
  const firstEvent = events[0]?.id ?? null;
  const topKey = useRef<string | null>(null);
  const [win, setWin] = useState(() => ({ stream, size: FIRST_ROWS, first: firstEvent, revealed: null as number | null }));
  const [drawn, setDrawn] = useState(ROWS_PER_FRAME);
  let size = win.size;
  let drawing = drawn;
  if (win.stream !== stream) {
    size = FIRST_ROWS;
    drawing = ROWS_PER_FRAME;
    topKey.current = null;
    setWin({ stream, size, first: firstEvent, revealed: null });
    setDrawn(drawing);
  } else {
    let next = win;
    if (win.first !== firstEvent) {
      // Rows came in above: the row on top stays on top.
      const at = topKey.current !== null ? rows.findIndex((row) => row.key === topKey.current) : -1;
      if (at >= 0) {
        // The rows that came in wait above "Show earlier" until they are asked for.
        size = rows.length - at;
        if (drawing > size) {
          drawing = size;
          setDrawn(drawing);
        }
      }
      next = { ...next, size, first: firstEvent };
    }
    if (reveal && reveal.at !== win.revealed && Date.now() - reveal.at < EARLIER_WAIT_MS) {
      const at = rows.findIndex((row) => rowMatches(row, reveal.event, reveal.turn));
      if (at >= 0) {
        size = Math.max(size, rows.length - Math.max(0, at - ABOVE_REVEAL));
        next = { ...next, size, revealed: reveal.at };
      }
    }
    if (next !== win) setWin(next);
  }
  // Rows of the window not drawn yet stay out of the list until their frame comes.
  const view = windowOf(rows, Math.min(size, drawing));
  const showEarlier = view.hidden > 0 || hasEarlier;
  const blocks: { block: number; rows: TranscriptRow[] }[] = [];
  view.rows.forEach((row, at) => {
    const block = blockOf[view.hidden + at];
    const last = blocks[blocks.length - 1];
    if (last?.block === block) last.rows.push(row);
    else blocks.push({ block, rows: [row] });
  });
  const ramping = drawing < size;

  // ---- keeping the reader's place ----
  const listRef = useRef<HTMLOListElement>(null);
  const earlierRow = useRef<HTMLLIElement>(null);
  const endRef = useRef<HTMLLIElement>(null);
  const anchor = useRef<{ entry: Element; top: number } | null>(null);
  const asked = useRef<{ first: string | null; until: number } | null>(null);
  // Rows the window leaves out; rows merely not drawn yet do not count.
  const hidden = Math.max(0, rows.length - size);
  const now = useRef({ hidden, hasEarlier, firstEvent });
  useLayoutEffect(() => {
    now.current = { hidden, hasEarlier, firstEvent };
    // Day separators move when rows come in above them; entries keep their keys.
    topKey.current = view.rows.find((row) => row.type !== "day")?.key ?? null;
  });

  // The page lays the transcript out once; its scrolling container stays the same.
  const scrollBox = useRef<Element | null>(null);
  const scroller = (): Element | null => {
    const list = listRef.current;
    if (!list) return null;
    if (!scrollBox.current || !scrollBox.current.contains(list)) scrollBox.current = scrollerOf(list);
    return scrollBox.current;
  };

  const asking = () => {
    const ask = asked.current;
    return ask !== null && ask.first === now.current.firstEvent && Date.now() < ask.until;
  };

  const holdPlace = () => {
    const list = listRef.current;
    const box = scroller();
    if (!list || !box) return;
    const top = box === document.scrollingElement ? 0 : box.getBoundingClientRect().top;
    // Blocks above the view are passed over whole, without laying out their entries.
    for (const block of list.querySelectorAll(":scope > .log-block")) {
      if (block.getBoundingClientRect().bottom <= top) continue;
      for (const entry of block.querySelectorAll(":scope > ol > .entry")) {
        const place = entry.getBoundingClientRect();
        if (place.bottom > top) {
          anchor.current = { entry, top: place.top };
          return;
        }
      }
    }
  };

  const more = useCallback((byScrolling: boolean) => {
    const { hidden, hasEarlier: canLoad } = now.current;
    const wait = asking();
    if (byScrolling && hidden === 0 && (!canLoad || wait)) return;
    holdPlace();
    setWin((was) => ({ ...was, size: was.size + MORE_ROWS }));
    if (hidden === 0 && canLoad && !wait) {
      asked.current = { first: now.current.firstEvent, until: Date.now() + EARLIER_WAIT_MS };
      latest.current.onEarlier();
    }
  }, []);

  useLayoutEffect(() => {
    const held = anchor.current;
    const box = scroller();
    if (!held || !box) return;
    if (held.entry.isConnected) {
      const moved = held.entry.getBoundingClientRect().top - held.top;
      if (Math.abs(moved) >= 1) box.scrollTop += moved;
    }
    if (!asking()) anchor.current = null;
  });

  useEffect(() => {
    if (!ramping) return;
    // Every row is drawn already; rows that come later need no frames of their own.
    if (rows.length <= drawing) {
      setDrawn(size);
      return;
    }
    const step = () => {
      holdPlace();
      setDrawn((was) => was + ROWS_PER_FRAME);
    };
    if (typeof requestAnimationFrame === "undefined") {
      const timer = setTimeout(step, 0);
      return () => clearTimeout(timer);
    }
    const frame = requestAnimationFrame(step);
    return () => cancelAnimationFrame(frame);
  }, [ramping, drawing, size, rows.length]);

  const lastEvent = events[events.length - 1]?.id ?? null;
  const liveLength = live.reduce((length, block) => length + block.text.length, 0);
  const lastRow = (tail[tail.length - 1] ?? view.rows[view.rows.length - 1])?.key ?? null;
  // Scrolled as the next frame is drawn, whose layout it shares: scrolled at once,
  // the browser would lay the page out for it there and then.
  useLayoutEffect(() => {
    const toEnd = () => endRef.current?.scrollIntoView?.({ block: "end" });
    if (typeof requestAnimationFrame === "undefined") return void toEnd();
    const frame = requestAnimationFrame(toEnd);
    return () => cancelAnimationFrame(frame);
  }, [stream, lastEvent, liveLength, lastRow]);

  // A reader at the end stays there when the transcript or its box changes size
  // without a new row: a bar that appears above it, a card that unfolds late.
  useEffect(() => {
    const box = scroller();
    const list = listRef.current;
    if (!box || !list || typeof ResizeObserver === "undefined") return;
    let atEnd = true;
    let top = box.scrollTop;
    // The end is its marker in view, which the scroll to the end leaves above
    // the list's padding. Only a move up leaves it: rows that grow between the
    // scroll to the end and its event would otherwise read as the reader having left.
    const scrolled = () => {
      const bottom = box === document.scrollingElement ? window.innerHeight : box.getBoundingClientRect().bottom;
      const end = endRef.current?.getBoundingClientRect();
      if (end ? end.top <= bottom + 2 : box.scrollHeight - box.scrollTop - box.clientHeight < 2) atEnd = true;
      else if (box.scrollTop < top - 1) atEnd = false;
      top = box.scrollTop;
    };
    const target: Element | Window = box === document.scrollingElement ? window : box;
    target.addEventListener("scroll", scrolled, { passive: true });
    const observer = new ResizeObserver(() => {
      if (atEnd) endRef.current?.scrollIntoView?.({ block: "end" });
    });
    observer.observe(list);
    if (box !== document.scrollingElement) observer.observe(box);
    return () => {
      observer.disconnect();
      target.removeEventListener("scroll", scrolled);
    };
  }, [stream]);

  useEffect(() => {
    const row = earlierRow.current;
    // While rows are still being drawn the top is not where the reader is.
    if (!row || ramping || typeof IntersectionObserver === "undefined") return;
    const box = scroller();
    if (!box) return;
    const observer = new IntersectionObserver((seen) => seen.some((entry) => entry.isIntersecting) && more(true), {
      root: box === document.scrollingElement ? null : box,
      rootMargin: EARLIER_MARGIN,
    });
    observer.observe(row);
    return () => observer.disconnect();
  }, [showEarlier, ramping, size, rows.length, firstEvent, more]);

  return (
    <ol className="log" ref={listRef} aria-label="Transcript">
      {showEarlier && (
        <li className="log-earlier" ref={earlierRow}>
          <button type="button" className="link" onClick={() => more(false)}>
            Show earlier
          </button>
        </li>
      )}
      {view.day && <RowView key={view.day.key} row={view.day} actions={actions} />}
      {blocks.map(({ block, rows }) => (
        <RowBlock key={block} rows={rows} actions={actions} />
      ))}
      {tail.map((row) => (
        <RowView key={row.key} row={row} actions={actions} />
      ))}
      <li className="log-end" ref={endRef} aria-hidden="true" />
    </ol>
  );
}
