import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";

import type { EventView } from "../../model/types";
import { call, data, ev, MORNING, result, said, turnOf } from "./fixtures";
import { markdownReady } from "./MarkdownText";
import type { TranscriptProps } from "./props";
import { STOPPED_BEFORE_START } from "./FailedTurnEntry";
import { Transcript } from "./Transcript";

// Texts render as markdown once the renderer is in.
beforeAll(markdownReady);
afterEach(cleanup);

const propsOf = (events: EventView[], more: Partial<TranscriptProps> = {}): TranscriptProps => ({
  stream: "s1",
  events,
  earlier: [],
  hasEarlier: false,
  onEarlier: vi.fn(),
  live: [],
  busy: false,
  running: null,
  background: null,
  heardMs: null,
  reveal: null,
  annotations: new Map(),
  plan: null,
  ...more,
});

const notes = (count: number, from = 0) => Array.from({ length: count }, (_, at) => ev("chat", null, { text: `note ${from + at}` }));
const entries = (container: HTMLElement) => [...container.querySelectorAll("li.entry")];
const showEarlier = () => screen.getByRole("button", { name: "Show earlier" });

describe("the window of rows", () => {
  // Rows are drawn a few a frame; these wait for the drawing to settle.
  const settled = (container: HTMLElement, count: number) => waitFor(() => expect(entries(container)).toHaveLength(count));

  it("shows the last 150 rows, then 50 more each time earlier rows are asked for", async () => {
    const { container } = render(<Transcript {...propsOf(notes(400))} />);
    await settled(container, 150);
    expect(container.querySelector(".log-earlier")).not.toBeNull();
    // The day of the first shown row stands just below "Show earlier".
    expect(container.querySelector(".log-earlier + .log-day")).not.toBeNull();
    fireEvent.click(showEarlier());
    await settled(container, 200);
    fireEvent.click(showEarlier());
    await settled(container, 250);
    expect(entries(container)[249].textContent).toContain("note 399");
  });

  it("asks for earlier events once nothing is hidden, and keeps the top row on top when they come", async () => {
    const page = notes(100, 300);
    const onEarlier = vi.fn();
    const { container, rerender } = render(<Transcript {...propsOf(page, { hasEarlier: true, onEarlier })} />);
    await settled(container, 100);
    fireEvent.click(showEarlier());
    fireEvent.click(showEarlier());
    // The second ask waits for the first.
    expect(onEarlier).toHaveBeenCalledTimes(1);

    rerender(<Transcript {...propsOf([...notes(300), ...page], { hasEarlier: true, onEarlier })} />);
    expect(entries(container)).toHaveLength(100);
    expect(entries(container)[0].textContent).toContain("note 300");
    fireEvent.click(showEarlier());
    await settled(container, 150);
    expect(entries(container)[0].textContent).toContain("note 250");
    expect(onEarlier).toHaveBeenCalledTimes(1);
  });

  it("widens to begin 20 rows above a revealed event", async () => {
    const events = notes(400);
    const { container } = render(<Transcript {...propsOf(events, { reveal: { event: events[100].id, turn: null, at: Date.now() } })} />);
    // The event is row 102 (after the day separator); twenty above it is note 80.
    await waitFor(() => expect(entries(container)[0].textContent).toContain("note 80"));
  });

  it("starts again with 150 rows for another stream", async () => {
    const { container, rerender } = render(<Transcript {...propsOf(notes(400))} />);
    fireEvent.click(showEarlier());
    await settled(container, 200);
    rerender(<Transcript {...propsOf(notes(400), { stream: "s2" })} />);
    await settled(container, 150);
  });
});

describe("folded turns", () => {
  it("shows a detour's turns under its line only while it is open", () => {
    const events = [...turnOf("t1"), ...turnOf("t3", [said("t3", "tried the proxy")]), ...turnOf("t4"), data("detour", null, { detourId: "d1", op: "fold", turns: ["t3", "t4"], by: "agent" }, { detail: "no network here" })];
    const { container } = render(<Transcript {...propsOf(events)} />);
    const detour = container.querySelector(".entry.detour")!;
    expect(detour.textContent).toContain("2 turns folded: no network here · folded by the agent");
    expect(container.querySelectorAll(".in-detour")).toHaveLength(0);

    fireEvent.click(within(detour as HTMLElement).getByRole("button", { name: "Show the detour" }));
    expect(container.querySelectorAll(".entry.in-detour")).toHaveLength(5);
    expect(container.textContent).toContain("tried the proxy");

    fireEvent.click(screen.getByRole("button", { name: "Hide the detour" }));
    expect(container.querySelectorAll(".in-detour")).toHaveLength(0);
  });

  it("shows a quiet woken turn only through its owner's wake line", () => {
    const events = [
      ...turnOf("t1", [call("t1", "c1", { input: { command: "make test &" } }), result("t1", "c1")]),
      ev("turn_start", "t2"),
      data("prompt", "t2", { wokenBy: "make test", wokenFrom: "t1" }, { text: "make test finished" }),
      said("t2", "All **green**."),
      data("turn_end", "t2", {}),
    ];
    const { container } = render(<Transcript {...propsOf(events)} />);
    const wake = container.querySelector(".wake-line")!;
    expect(wake.textContent).toContain("make test ended in the background · woke the agent");
    expect(wake.querySelector("strong")?.textContent).toBe("green");
    expect(container.textContent).not.toContain("make test finished");
    expect(container.querySelectorAll(".turn-end")).toHaveLength(1);

    fireEvent.click(screen.getByRole("button", { name: "Show what the agent did" }));
    expect(container.querySelectorAll(".turn-end")).toHaveLength(2);
    expect(container.querySelectorAll(".entry.in-detour")).toHaveLength(2);
    expect(container.textContent).not.toContain("make test finished");
  });
});

describe("threads", () => {
  it("shows a reply inside its comment's entry, not as a row", async () => {
    const comment = (id: string, text: string, parent: string | null, agent = false) =>
      data("comment", null, { agent, anchor: { path: "a.ts" }, askedBy: null, commentId: id, edited: false, parent, resolvedBy: null }, { text, detail: "a.ts:3" });
    const onShowComment = vi.fn();
    const { container } = render(<Transcript {...propsOf([comment("k1", "Why this?", null), comment("k2", "Because.", "k1", true)], { onShowComment })} />);
    expect(entries(container)).toHaveLength(1);
    expect(container.querySelector(".thread-entry summary")?.textContent).toBe("ann on a.ts:3 Why this? · answered");

    fireEvent.click(container.querySelector(".thread-entry summary")!);
    const reply = await screen.findByText("Because.");
    expect(reply.closest(".reply.agent")).not.toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Show in the diff" }));
    expect(onShowComment).toHaveBeenCalledWith({ path: "a.ts" });
  });
});

describe("the end of the transcript", () => {
  it("keeps a reader at the end there when the page changes size, and leaves one who scrolled up", () => {
    const resized: (() => void)[] = [];
    vi.stubGlobal(
      "ResizeObserver",
      class {
        constructor(callback: () => void) {
          resized.push(callback);
        }
        observe() {}
        disconnect() {}
      },
    );
    const toEnd = vi.fn();
    const scrollIntoView = Element.prototype.scrollIntoView;
    Element.prototype.scrollIntoView = toEnd;
    try {
      const { container } = render(
        <div style={{ overflowY: "auto" }}>
          <Transcript {...propsOf(turnOf("t1"))} />
        </div>,
      );
      const box = container.firstElementChild!;
      let height = 2000;
      Object.defineProperty(box, "scrollHeight", { get: () => height, configurable: true });
      Object.defineProperty(box, "clientHeight", { value: 500, configurable: true });
      // The box's top is the page's; the end marker sits above the list's 17 pixels of padding.
      box.getBoundingClientRect = () => ({ top: 0, bottom: 500 }) as DOMRect;
      const end = container.querySelector(".log-end")!;
      end.getBoundingClientRect = () => ({ top: height - 17 - box.scrollTop, bottom: height - 16 - box.scrollTop }) as DOMRect;
      const place = (top: number) => {
        box.scrollTop = top;
        fireEvent.scroll(box);
      };
      // Scrolled to the end marker, short of the padding below it.
      place(1483);
      toEnd.mockClear();
      act(() => resized.forEach((callback) => callback()));
      expect(toEnd).toHaveBeenCalledWith({ block: "end" });
      // Rows grew before the event of the last scroll to the end arrived: the reader has not moved.
      height = 2400;
      place(1483);
      toEnd.mockClear();
      act(() => resized.forEach((callback) => callback()));
      expect(toEnd).toHaveBeenCalledWith({ block: "end" });
      place(200);
      toEnd.mockClear();
      act(() => resized.forEach((callback) => callback()));
      expect(toEnd).not.toHaveBeenCalled();
    } finally {
      Element.prototype.scrollIntoView = scrollIntoView;
      vi.unstubAllGlobals();
    }
  });

  it("shows the live text, then the working line", () => {
    const events = [ev("turn_start", "t1"), ev("prompt", "t1", { text: "go" })];
    const { container } = render(
      <Transcript
        {...propsOf(events, {
          busy: true,
          live: [{ turn: "t1", block: 0, kind: "message", text: "Writing *now*" }],
          running: { state: "tool", detail: "npm   test", sinceMs: null, heardMs: null, log: "/tmp/x/build.log", tail: ["ok 1"], wakeMs: null, turn: "t1", agents: [] },
        })}
      />,
    );
    const [live, working] = entries(container).slice(-2);
    expect(live.querySelector("em")?.textContent).toBe("now");
    expect(working.textContent).toMatch(/working · \d/);
    expect(working.querySelector(".one-line")?.textContent).toBe("npm test");
    expect(within(working as HTMLElement).getByLabelText("The last lines of build.log").textContent).toContain("ok 1");
  });

  it("redraws the working line's time every second", () => {
    vi.useFakeTimers();
    try {
      const start = Date.now();
      const events = [ev("turn_start", "t1", { wallMs: start }), ev("prompt", "t1", { text: "go", wallMs: start })];
      const { container } = render(<Transcript {...propsOf(events, { busy: true })} />);
      expect(container.querySelector(".working")?.textContent).toContain("working · 0s");
      act(() => vi.advanceTimersByTime(3000));
      expect(container.querySelector(".working")?.textContent).toContain("working · 3s");
    } finally {
      vi.useRealTimers();
    }
  });

  it("offers to commit on the last turn's end only while the agent rests", () => {
    const events = [...turnOf("t1"), ...turnOf("t2")];
    const onCommit = vi.fn();
    const { rerender } = render(<Transcript {...propsOf(events, { onCommit })} />);
    fireEvent.click(screen.getByRole("button", { name: "Commit…" }));
    expect(onCommit).toHaveBeenCalled();
    rerender(<Transcript {...propsOf(events, { onCommit, busy: true })} />);
    expect(screen.queryByRole("button", { name: "Commit…" })).toBeNull();
  });

  it("keeps a turn that failed before it was recorded last, with its error, until it is dismissed", () => {
    const events = [...turnOf("t1"), ev("chat", null, { text: "a note" })];
    const onDismissFailure = vi.fn();
    const failure = { error: "the agent could not be started: npx: not found", prompt: null, agent: null, atMs: MORNING };
    const { container, rerender } = render(<Transcript {...propsOf(events, { failure, onDismissFailure })} />);
    const last = entries(container).at(-1)!;
    expect(last.querySelector(".kind")?.textContent).toBe("Failed");
    expect(last.querySelector(".turn-error")?.textContent).toBe(failure.error);
    fireEvent.click(within(last as HTMLElement).getByRole("button", { name: "Dismiss" }));
    expect(onDismissFailure).toHaveBeenCalled();
    // Once the next turn runs, its working line stands at the end instead.
    rerender(<Transcript {...propsOf(events, { failure, onDismissFailure, busy: true })} />);
    expect(container.querySelector(".turn-failed")).toBeNull();
  });

  it.each([
    ["its agent refused the session", "agent rejected session/new (-32000): no model here", "Failed", "agent rejected session/new (-32000): no model here"],
    ["it was stopped while the agent started", null, "Stopped", STOPPED_BEFORE_START],
  ])("keeps the prompt of a turn that ended before it was recorded, to be sent again: %s", (_, error, label, said) => {
    const onDismissFailure = vi.fn();
    const onSendAgain = vi.fn();
    const failure = { error, prompt: "fix a * b\n  and c", agent: "claude", atMs: MORNING };
    const { container } = render(<Transcript {...propsOf(turnOf("t1"), { failure, onDismissFailure, onSendAgain })} />);
    const last = entries(container).at(-1)! as HTMLElement;
    expect(last.querySelector(".kind")?.textContent).toBe(label);
    expect(last.querySelector(".failed-prompt")?.textContent).toBe("fix a * b\n  and c");
    expect(last.querySelector(".turn-error")?.textContent).toBe(said);
    fireEvent.click(within(last).getByRole("button", { name: "Send it again" }));
    expect(onSendAgain).toHaveBeenCalledWith("fix a * b\n  and c");
    expect(onDismissFailure).toHaveBeenCalled();
  });

  it("shows a start that failed on a sign-in with the card of the agent that was to take it", () => {
    const failure = { error: "the agent did not finish signing in within 60 s", prompt: "go", agent: "codex", atMs: MORNING };
    const onSendAgain = vi.fn();
    const signIn = (named: string | null) => (named === "codex" ? { agent: "codex", name: "Codex" } : { agent: "claude", name: "Claude" });
    const { container } = render(<Transcript {...propsOf(turnOf("t1"), { failure, signIn, onSendAgain })} />);
    const last = entries(container).at(-1)! as HTMLElement;
    expect(last.querySelector(".sign-in-card strong")?.textContent).toBe("Codex is not signed in on this computer");
    fireEvent.click(within(last).getByRole("button", { name: "Send it again" }));
    expect(onSendAgain).toHaveBeenCalledWith("go");
  });
});
