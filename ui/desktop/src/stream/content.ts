// The selected stream's content: its recent events a page at a time, older parts
// on demand, the agent's text while it is being written, and the few things the
// page shows beside the transcript. Replies that arrive late or for a stream no
// longer shown are dropped; unchanged replies keep their old objects.

import { startTransition, useEffect, useMemo, useRef, useState } from "react";

import type { Activity, Backend, BatchUpdate, Content, Errors, Reveal } from "../model/app";
import type { HandlerMap } from "../model/hub";
import { keepIfEqual, KeyedThrottle, RequestOrder } from "../model/pacing";
import type { AgentDelta, EventView, LiveBlock, PageQuery, StreamPage, TurnOutcome } from "../model/types";
import {
  asDelta,
  cutPage,
  dropRecorded,
  emptyState,
  explainKnownOf,
  foldDeltas,
  madeByPathOf,
  mergePage,
  PAGE_SIZE,
  pageHas,
  recordedBlocks,
  sameEvents,
  type PageWant,
  type StreamContentState,
} from "./contentPure";

export const RELOAD_GAP_MS = 1000;
export const LIVE_GAP_MS = 100;
export const EARLIER_AFTER_MS = 1000;
export const REVEAL_FRESH_MS = 4000;
export const EARLIER_STEP = 200;
export const REVEAL_LEAD = 20;

export interface ContentDeps {
  backend: Backend;
  selected: string | null;
  guard: Errors["guard"];
  activity: Pick<Activity, "markBusy" | "refreshActivity" | "markSeen">;
  reveal: Pick<Reveal, "reveal">;
  batchUpdate: BatchUpdate;
}

interface Snapshot {
  page: StreamContentState;
  whole: { stream: string; events: EventView[] } | null;
  wholeWanted: string | null;
  live: LiveBlock[];
  undoable: string | null;
  comments: unknown;
  review: Record<string, unknown> | null;
  personal: unknown;
  queue: unknown;
  loadingStream: string | null;
}

interface Fetched {
  page: StreamPage;
  whole: EventView[] | null;
  undoable: unknown;
  comments: unknown;
  review: unknown;
  personal: unknown;
  queue: unknown;
}

const blank = (stream: string | null): Snapshot => ({
  page: emptyState(stream),
  whole: null,
  wholeWanted: null,
  live: [],
  undoable: null,
  comments: null,
  review: null,
  personal: null,
  queue: null,
  loadingStream: null,
});

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);

// A side read that fails, or that the backend does not offer, gives null.
async function quietly(read: (() => Promise<unknown>) | undefined): Promise<unknown> {
  if (!read) return null;
  try {
    return (await read()) ?? null;
  } catch {
    return null;
  }
}

export class ContentStore {
  private snap: Snapshot = blank(null);
  private selected: string | null = null;
  private want: PageWant | null = null;
  private readonly order = new RequestOrder();
  private earlierFor: string | null = null;
  private earlierTimer?: ReturnType<typeof setTimeout>;
  private pieces: AgentDelta[] = [];
  private revealSeen: number | null = null;
  private disposed = false;

  private readonly reloads = new KeyedThrottle<string>(RELOAD_GAP_MS, (stream) =>
    this.selected === stream ? this.load(stream, true) : undefined,
  );
  private readonly deltas = new KeyedThrottle<string>(LIVE_GAP_MS, () => this.applyPieces());

  constructor(
    public deps: ContentDeps,
    private readonly publish: (snap: Snapshot) => void,
  ) {}

  readonly on: HandlerMap = {
    "stream-changed": (message) => {
      if (message.stream === this.selected) this.reloads.call(message.stream);
    },
    "agent-delta": (message) => {
      const piece = asDelta(message.delta);
      if (!piece || piece.stream !== this.selected) return;
      this.pieces.push(piece);
      this.deltas.call("live");
    },
    "turn-finished": (message) => {
      const outcome = message.outcome as Partial<TurnOutcome> | null;
      const stream = outcome?.stream;
      if (typeof stream !== "string" || stream !== this.selected) return;
      this.pieces = this.pieces.filter((piece) => !(piece.stream === stream && piece.turn === outcome?.turn));
      this.deps.batchUpdate(() => {
        if (this.selected !== stream) return;
        const live = this.snap.live.filter((block) => block.turn !== outcome?.turn);
        if (live.length !== this.snap.live.length) this.set({ live });
      });
      this.reloads.call(stream);
    },
  };

  revive(): void {
    this.disposed = false;
  }

  dispose(): void {
    this.disposed = true;
    clearTimeout(this.earlierTimer);
    this.reloads.stop();
    this.deltas.stop();
  }

  // Everything of the previous stream goes; the new one starts empty and loads.
  open(stream: string | null): void {
    clearTimeout(this.earlierTimer);
    this.selected = stream;
    this.pieces = [];
    this.earlierFor = null;
    this.want = null;
    this.set({ ...blank(stream), wholeWanted: this.snap.wholeWanted, loadingStream: stream });
    if (stream === null) return;

    const reveal = this.deps.reveal.reveal;
    if (reveal) this.revealSeen = reveal.at;
    const recent = reveal !== null && Date.now() - reveal.at < REVEAL_FRESH_MS;
    this.want = recent
      ? { stream, since: reveal.event, turn: reveal.turn, earlier: REVEAL_LEAD }
      : { stream, since: null, turn: null, earlier: 0 };

    const { guard, backend, activity } = this.deps;
    void guard(async () => {
      await this.load(stream, false);
      if (this.selected !== stream) return;
      this.earlierTimer = setTimeout(() => {
        if (this.selected === stream) this.earlierOf(stream, true);
      }, EARLIER_AFTER_MS);
      if (backend.isBusy) activity.markBusy(stream, (await backend.isBusy(stream)) === true);
      if (this.selected !== stream) return;
      activity.refreshActivity(stream);
      activity.markSeen(stream);
    }).finally(() => {
      if (this.snap.loadingStream === stream) this.set({ loadingStream: null }, true);
      this.checkReveal();
    });
  }

  loadEarlier(): void {
    if (this.selected !== null) this.earlierOf(this.selected, false);
  }

  reloadEvents(stream: string): Promise<void> {
    return stream === this.selected ? this.load(stream, false) : Promise.resolve();
  }

  wantWhole(stream: string | null): void {
    if (stream === this.snap.wholeWanted) return;
    this.set({ wholeWanted: stream });
    if (stream !== null && stream === this.selected) void this.deps.guard(() => this.load(stream, false));
  }

  setReview(review: Record<string, unknown> | null): void {
    this.set({ review });
  }

  setQueue(queue: unknown): void {
    this.set({ queue });
  }

  // Brings in the part of the stream that holds a target the page does not show.
  checkReveal(): void {
    const reveal = this.deps.reveal.reveal;
    const stream = this.selected;
    if (!reveal || reveal.at === this.revealSeen || stream === null) return;
    const page = this.snap.page;
    // While the stream opens its first page is not in yet; the check runs again after it.
    if (page.stream !== stream || this.snap.loadingStream === stream) return;
    this.revealSeen = reveal.at;
    if (page.from === 0 || pageHas(page.events, reveal)) return;
    this.want = { stream, since: reveal.event, turn: reveal.turn, earlier: REVEAL_LEAD };
    void this.deps.guard(() => this.load(stream, false));
  }

  private earlierOf(stream: string, paced: boolean): void {
    const page = this.snap.page;
    if (this.selected !== stream || page.stream !== stream || page.from === 0) return;
    const first = page.events[0]?.id;
    if (first === undefined || first === this.earlierFor) return;
    this.earlierFor = first;
    this.want = { stream, since: first, turn: null, earlier: EARLIER_STEP };
    void this.deps.guard(() => this.load(stream, paced)).finally(() => {
      if (this.earlierFor === first) this.earlierFor = null;
    });
  }

  private async load(stream: string, paced: boolean): Promise<void> {
    const number = this.order.begin();
    const used = this.want;
    const want = used?.stream === stream ? used : null;
    const page = this.snap.page;
    const query: PageQuery = {
      since: want?.since ?? null,
      turn: want?.turn ?? null,
      earlier: want?.earlier ?? 0,
      count: PAGE_SIZE,
      known: page.stream === stream ? page.earlierKey : null,
    };
    const withWhole = this.snap.wholeWanted === stream;
    const { backend } = this.deps;
    const [cut, undoable, comments, review, personal] = await Promise.all([
      this.fetchPage(stream, query, withWhole),
      quietly(backend.undoableTurn && (() => backend.undoableTurn!(stream))),
      quietly(backend.listComments && (() => backend.listComments!(stream))),
      quietly(backend.reviewStatus && (() => backend.reviewStatus!(stream))),
      quietly(backend.personalPolicy && (() => backend.personalPolicy!(stream))),
    ]);
    const usesQueue = isRecord(review) && review.usesQueue === true;
    const queue = usesQueue ? await quietly(backend.queueListing && (() => backend.queueListing!(stream))) : null;
    if (this.disposed || this.selected !== stream) return;
    const fetched: Fetched = { ...cut, undoable, comments, review, personal, queue };
    const apply = () => this.apply(stream, number, used, paced, fetched, query.known !== null);
    if (!paced) return apply();
    this.deps.batchUpdate(() => void apply()?.catch(() => undefined));
  }

  private async fetchPage(stream: string, query: PageQuery, withWhole: boolean): Promise<{ page: StreamPage; whole: EventView[] | null }> {
    const { backend } = this.deps;
    if (!withWhole && backend.streamPage) return { page: (await backend.streamPage(stream, query)) as StreamPage, whole: null };
    const all = ((await backend.streamEvents!(stream)) ?? []) as EventView[];
    return { page: cutPage(all, withWhole ? { ...query, known: null } : query), whole: withWhole ? all : null };
  }

  private apply(stream: string, number: number, used: PageWant | null, paced: boolean, fetched: Fetched, sentKey: boolean): Promise<void> | undefined {
    if (this.disposed || this.selected !== stream || !this.order.fresh(number)) return;
    const state = this.snap.page.stream === stream ? this.snap.page : emptyState(stream);
    // Asked without a key, a reply must carry its summaries; one that does not is
    // taken as having none, so a faulty backend cannot make the page ask forever.
    const page = !sentKey && fetched.page.earlier === null ? { ...fetched.page, earlier: [] } : fetched.page;
    const merged = mergePage(state, page);
    if (merged === null) {
      // Not published: only the next query reads the key.
      this.snap = { ...this.snap, page: { ...state, earlierKey: null } };
      return this.load(stream, paced);
    }
    if (this.want === used) this.want = { stream, since: merged.events[0]?.id ?? null, turn: null, earlier: 0 };

    let whole = this.snap.whole;
    if (fetched.whole) {
      const kept = whole !== null && whole.stream === stream && sameEvents(whole.events, fetched.whole);
      if (!kept) whole = { stream, events: fetched.whole };
    }
    this.set(
      {
        page: merged,
        whole,
        undoable: typeof fetched.undoable === "string" ? fetched.undoable : null,
        comments: keepIfEqual(this.snap.comments, fetched.comments),
        review: keepIfEqual(this.snap.review, isRecord(fetched.review) ? fetched.review : null),
        personal: keepIfEqual(this.snap.personal, fetched.personal),
        queue: keepIfEqual(this.snap.queue, fetched.queue),
        live: dropRecorded(this.snap.live, merged.events),
      },
      true,
    );
  }

  private applyPieces(): void {
    const stream = this.selected;
    const pieces = this.pieces.filter((piece) => piece.stream === stream);
    this.pieces = [];
    if (stream === null || pieces.length === 0) return;
    this.deps.batchUpdate(() => {
      if (this.selected !== stream) return;
      this.set({ live: foldDeltas(this.snap.live, pieces, recordedBlocks(this.snap.page.events)) });
    });
  }

  // A page that came in is drawn as a transition: a long stream's page is much to
  // draw, and so the browser gets to draw frames and take input in between.
  private set(patch: Partial<Snapshot>, loaded = false): void {
    if (this.disposed) return;
    const changed = (Object.keys(patch) as (keyof Snapshot)[]).some((key) => !Object.is(patch[key], this.snap[key]));
    if (!changed) return;
    const snap = (this.snap = { ...this.snap, ...patch });
    if (loaded) startTransition(() => this.publish(snap));
    else this.publish(snap);
  }
}

export function useContent(deps: ContentDeps): Content {
  const [snap, setSnap] = useState<Snapshot>(() => blank(null));
  const store = useRef<ContentStore | null>(null);
  store.current ??= new ContentStore(deps, setSnap);
  const content = store.current;
  content.deps = deps;

  // First among the effects, so that a remount revives the store before it opens the stream again.
  useEffect(() => {
    content.revive();
    return () => content.dispose();
  }, [content]);

  useEffect(() => {
    content.open(deps.selected);
  }, [content, deps.selected]);

  const revealAt = deps.reveal.reveal?.at;
  useEffect(() => {
    content.checkReveal();
  }, [content, revealAt]);

  const { page, whole, wholeWanted, live, undoable, comments, review, personal, queue, loadingStream } = snap;
  const selected = deps.selected;
  const wholeEvents = wholeWanted !== null && wholeWanted === selected && whole?.stream === selected ? whole.events : null;
  const known = useMemo(() => (page.earlier.length === 0 ? page.events : [...page.earlier, ...page.events]), [page.earlier, page.events]);
  const madeByPath = useMemo(() => madeByPathOf(wholeEvents), [wholeEvents]);
  const explainKnown = useMemo(() => explainKnownOf(wholeEvents ?? page.events), [wholeEvents, page.events]);
  const actions = useMemo(
    () => ({
      loadEarlier: () => content.loadEarlier(),
      wantWhole: (stream: string | null) => content.wantWhole(stream),
      setReview: (next: Record<string, unknown> | null) => content.setReview(next),
      setQueue: (next: unknown) => content.setQueue(next),
      reloadEvents: (stream: string) => content.reloadEvents(stream),
    }),
    [content],
  );
  const hasEarlier = page.stream !== null && page.stream === selected && page.from > 0;

  return useMemo(
    () => ({
      stream: page.stream,
      events: page.events,
      earlier: page.earlier,
      known,
      hasEarlier,
      whole: wholeEvents,
      live,
      undoable,
      comments,
      review,
      personal,
      queue,
      loadingStream,
      madeByPath,
      explainKnown,
      on: content.on,
      ...actions,
    }),
    [page, known, hasEarlier, wholeEvents, live, undoable, comments, review, personal, queue, loadingStream, madeByPath, explainKnown, content, actions],
  );
}
