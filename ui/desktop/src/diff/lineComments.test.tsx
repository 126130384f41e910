import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { AppModel } from "../model/app";
import type { ChangesTarget } from "../model/changes";
import { makeModel, makeStream } from "../stream/page/testModel";
import type { AnchorView, CommentView } from "./comments";
import { DiffViewer } from "./DiffViewer";
import { diffView, fileDiff, step } from "./fixtures";
import type { LineWhy } from "./WhyLineCard";
import { event } from "../stream/testEvents";

afterEach(() => {
  cleanup();
  window.localStorage.clear();
});

// The comment commands over a list kept here, answering as the program does.
function scriptedComments(me = "ana") {
  const comments: CommentView[] = [];
  let next = 0;
  const make = (anchor: AnchorView, body: string, parent: string | null): CommentView => {
    if (body.trim() === "") throw new Error("message is empty");
    const view = { id: `c${++next}`, author: me, body: body.trim(), anchor, createdMs: next, edited: false, resolvedBy: null, parent, agent: false, askedBy: null };
    comments.push(view);
    return view;
  };
  const find = (id: string) => {
    const found = comments.find((c) => c.id === id);
    if (!found) throw new Error("no comment " + id);
    return found;
  };
  return {
    comments,
    backend: {
      listComments: vi.fn(async () => comments.map((c) => ({ ...c }))),
      addComment: vi.fn(async (_stream: string, anchor: AnchorView, body: string) => make(anchor, body, null)),
      editComment: vi.fn(async (_stream: string, id: string, body: string) => Object.assign(find(id), { body, edited: true })),
      deleteComment: vi.fn(async (_stream: string, id: string) => void comments.splice(comments.indexOf(find(id)), 1)),
      resolveComment: vi.fn(async (_stream: string, id: string, resolved: boolean) => Object.assign(find(id), { resolvedBy: resolved ? me : null })),
      replyComment: vi.fn(async (_stream: string, parent: string, body: string) => make(find(parent).anchor, body, parent)),
      askAboutComment: vi.fn(async () => null),
    },
  };
}

const shown = (more: Partial<ChangesTarget> = {}): ChangesTarget => ({
  title: "Changes so far",
  context: null,
  stream: "s1",
  scope: "stream",
  turn: "turn-7",
  worktree: false,
  focus: null,
  diff: diffView([fileDiff("a.ts", { patch: "@@ -1,2 +1,2 @@\n keep\n-old a.ts\n+new a.ts\n" })]),
  steps: null,
  error: null,
  refreshing: false,
  ...more,
});

// The viewer drawn again with the comments the backend lists, as the page does after every comment command.
function mount(backend: Record<string, unknown>, target = shown()) {
  let model: AppModel;
  const view = render(<></>);
  const draw = async () => {
    const comments = backend.listComments ? await (backend.listComments as () => Promise<unknown>)() : null;
    model = makeModel({
      nav: { workspace: "/work/app", streams: [makeStream({ id: "s1" })] },
      changes: { changes: target },
      backend,
      account: { me: "ana" },
      content: { stream: "s1", comments, reloadEvents: vi.fn(draw) },
    });
    view.rerender(<DiffViewer model={model} />);
  };
  return { draw, errors: () => model.errors };
}

describe("line comments in the file card", () => {
  it("comments on a line with its anchor, shows the thread under it, and edits, resolves and reopens it", async () => {
    const script = scriptedComments();
    const { draw } = mount(script.backend);
    await act(draw);
    fireEvent.click(screen.getByRole("button", { name: "Comment on line 2" }));
    const form = screen.getByRole("textbox", { name: "Comment" });
    fireEvent.change(form, { target: { value: "  Say why it is new.  " } });
    await act(async () => fireEvent.keyDown(form, { key: "Enter", ctrlKey: true }));

    expect(script.backend.addComment).toHaveBeenCalledWith("s1", {
      turn: "turn-7", fromSnapshot: "f".repeat(40), toSnapshot: "e".repeat(40), path: "a.ts", side: "new", line: 2, lineText: "new a.ts",
    }, "  Say why it is new.  ");
    // The form closes once the program has the comment and the card has drawn it.
    await waitFor(() => expect(screen.queryByRole("textbox", { name: "Comment" })).toBeNull());
    const thread = () => document.querySelector(".comment-thread") as HTMLElement;
    expect(thread().previousElementSibling?.getAttribute("data-address")).toBe(":2");
    expect(thread().textContent).toContain("Say why it is new.");
    expect(screen.getByText("💬 1")).toBeTruthy();

    fireEvent.click(within(thread()).getByRole("button", { name: "Edit" }));
    fireEvent.change(within(thread()).getByRole("textbox", { name: "Save" }), { target: { value: "Say why." } });
    await act(async () => fireEvent.click(within(thread()).getByRole("button", { name: "Save" })));
    expect(thread().textContent).toContain("· edited");

    await act(async () => fireEvent.click(within(thread()).getByRole("button", { name: "Resolve" })));
    expect(thread().textContent).toContain("resolved by ana");
    await act(async () => fireEvent.click(within(thread()).getByRole("button", { name: "Reopen" })));
    expect(within(thread()).getByRole("button", { name: "Resolve" })).toBeTruthy();
  });

  it("comments and asks the agent about the new comment, and a reply that asks goes to the agent", async () => {
    const script = scriptedComments();
    const { draw } = mount(script.backend);
    await act(draw);
    fireEvent.click(screen.getByRole("button", { name: "Comment on line 1" }));
    fireEvent.change(screen.getByRole("textbox", { name: "Comment" }), { target: { value: "Is this kept?" } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Comment and ask the agent" })));
    expect(script.backend.askAboutComment).toHaveBeenLastCalledWith("s1", "c1", "");

    fireEvent.click(screen.getByRole("button", { name: "Reply" }));
    fireEvent.change(screen.getByRole("textbox", { name: "Reply" }), { target: { value: "And why?" } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Ask the agent" })));
    expect(script.backend.askAboutComment).toHaveBeenLastCalledWith("s1", "c1", "And why?");
    expect(script.backend.replyComment).not.toHaveBeenCalled();
  });

  it("shows the agent's answer under a thread while it is asked, from the stream's requests, and hides the offer to ask", () => {
    const comment: CommentView = {
      id: "c1", author: "ana", body: "Is this kept?", createdMs: 1, edited: false, resolvedBy: null, parent: null, agent: false, askedBy: null,
      anchor: { path: "a.ts", side: "new", line: 2, lineText: "new a.ts", turn: "turn-7", fromSnapshot: "f".repeat(40), toSnapshot: "e".repeat(40) },
    };
    const answer: CommentView = { ...comment, id: "c2", body: "It is kept for the reader.", parent: "c1", agent: true, author: "agent", askedBy: "ana", createdMs: 2 };
    const asked = (state: string, turn: string | null) =>
      event("q", "agent_request", null, { text: "Is this kept?", data: { comment: "c1", intent: "question", requestId: "r1", state, turn } });
    const turn = [event("ts", "turn_start", "t9"), event("p", "prompt", "t9", { data: { request: "r1" } })];
    const view = render(<></>);
    const draw = (events: ReturnType<typeof event>[], live: { turn: string; block: number; kind: "message"; text: string }[] = [], comments = [comment]) =>
      view.rerender(
        <DiffViewer
          model={makeModel({
            nav: { workspace: "/work/app", streams: [makeStream({ id: "s1" })] },
            changes: { changes: shown() },
            backend: { ...scriptedComments().backend },
            account: { me: "ana" },
            content: { stream: "s1", comments, events, live },
          })}
        />,
      );
    const thread = () => document.querySelector(".comment-thread") as HTMLElement;
    const reply = () => within(thread()).queryByRole("status", { name: "The agent's answer" })?.textContent ?? null;
    const offered = () => !!within(thread()).queryByRole("button", { name: "Ask the agent about this" });

    draw([]);
    expect([reply(), offered()]).toEqual([null, true]);
    draw([asked("pending", null)]);
    expect([reply(), offered()]).toEqual(["Agent Waiting for the agent…", false]);
    draw([asked("answered", "t9"), ...turn]);
    expect(reply()).toBe("Agent Working on an answer…");
    draw([asked("answered", "t9"), ...turn], [{ turn: "t9", block: 0, kind: "message", text: "It is kept" }]);
    expect([reply(), offered()]).toEqual(["Agent Writing…It is kept", false]);
    draw([asked("answered", "t9"), ...turn, event("m", "agent_message", "t9", { block: 0, text: "It is kept for the reader." }), event("te", "turn_end", "t9")], [], [comment, answer]);
    expect(reply()).toBeNull();
    expect(thread().textContent).toContain("asked by ana");
    expect(thread().textContent).toContain("It is kept for the reader.");
  });

  it("keeps the form and its text when the program refuses, and blank text cannot be sent", async () => {
    const script = scriptedComments();
    script.backend.addComment.mockRejectedValueOnce(new Error("unknown stream s1"));
    const { draw, errors } = mount(script.backend);
    await act(draw);
    fireEvent.click(screen.getByRole("button", { name: "Comment on line 2" }));
    const form = screen.getByRole("textbox", { name: "Comment" });
    fireEvent.change(form, { target: { value: "   " } });
    expect(screen.getByRole("button", { name: "Comment" }).hasAttribute("disabled")).toBe(true);
    fireEvent.change(form, { target: { value: "Typo" } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Comment" })));
    expect(errors().guard).toHaveBeenCalled();
    expect((screen.getByRole("textbox", { name: "Comment" }) as HTMLTextAreaElement).value).toBe("Typo");
  });

  it("lists a comment whose line left the diff at the top of the card, and offers no form without a stream", async () => {
    const script = scriptedComments();
    script.comments.push({ id: "old", author: "bo", body: "Gone line", anchor: { path: "a.ts", side: "new", line: 9, lineText: "nothing like it" }, createdMs: 0, edited: false, resolvedBy: null, parent: null, agent: false, askedBy: null });
    const { draw } = mount(script.backend);
    await act(draw);
    expect(document.querySelector(".comments-gone")?.textContent).toContain("Gone line");
    cleanup();

    const worktree = mount(script.backend, shown({ stream: null, worktree: true }));
    await act(worktree.draw);
    const plus = screen.getByRole("button", { name: "Comment on line 2" });
    expect(plus.hasAttribute("disabled")).toBe(true);
    expect(plus.getAttribute("title")).toBe("Comments need a stream");
  });
});

describe("a gap that holds a comment's line", () => {
  const lines = Array.from({ length: 10 }, (_, n) => (n === 7 ? "new" : `line ${n + 1}`)).join("\n") + "\n";
  const inGap = (script: ReturnType<typeof scriptedComments>) =>
    script.comments.push({ id: "c0", author: "bo", body: "Why three?", anchor: { path: "a.ts", side: "new", line: 3, lineText: "line 3" }, createdMs: 0, edited: false, resolvedBy: null, parent: null, agent: false, askedBy: null });
  const gapped = shown({ diff: diffView([fileDiff("a.ts", { patch: "@@ -8 +8 @@\n-line 8\n+new\n" })]) });
  const addresses = () => screen.getAllByRole("row").map((row) => row.getAttribute("data-address"));
  const gone = () => screen.queryByText("On lines that are no longer in this diff:");
  const threadRow = () => document.querySelector(".comment-thread")?.previousElementSibling?.getAttribute("data-address");

  it("opens by itself once the file's text is read, stays open after “Changes only”, and keeps the thread on its line", async () => {
    const script = scriptedComments();
    inGap(script);
    let answer: (text: string) => void = () => undefined;
    const fileText = vi.fn(() => new Promise<string>((done) => (answer = done)));
    const { draw } = mount({ ...script.backend, fileText }, gapped);
    await act(draw);
    // The text is asked for at once, and while it comes the thread waits rather than counting as gone.
    expect(fileText).toHaveBeenCalledTimes(1);
    expect(gone()).toBeNull();
    await act(async () => answer(lines));
    expect(addresses().slice(0, 8)).toEqual(["1:1", "2:2", "3:3", "4:4", "5:5", "6:6", "7:7", ":"]);
    expect(threadRow()).toBe("3:3");
    // Only the comment holds it open: nothing for “Changes only” to close.
    expect(screen.queryByRole("button", { name: "Changes only" })).toBeNull();

    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Show 2 unchanged lines" })));
    expect(addresses()).toContain("10:10");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Changes only" })));
    expect(addresses()).not.toContain("10:10");
    expect(addresses()).toContain("3:3");
    expect(threadRow()).toBe("3:3");
    expect(gone()).toBeNull();
    expect(fileText).toHaveBeenCalledTimes(1);
  });

  it("lists the thread as gone when the file's text cannot be read", async () => {
    const script = scriptedComments();
    inGap(script);
    const fileText = vi.fn(async () => Promise.reject(new Error("Error: the blob is gone")));
    const { draw } = mount({ ...script.backend, fileText }, gapped);
    await act(draw);
    await act(async () => undefined);
    expect(screen.getByText("Could not show more of the file: the blob is gone")).toBeTruthy();
    expect(document.querySelector(".comments-gone")?.textContent).toContain("Why three?");
  });
});

describe("the why-this-line card", () => {
  const commit = { sha: "9".repeat(40), short: "9999999", subject: "Keep the old reader", author: "Bo", timeMs: Date.UTC(2026, 0, 2, 10, 30), committedMs: 0 };
  const cases: [string, () => Promise<LineWhy>, string[]][] = [
    ["names the commit and opens its stream", async () => ({ commit: { ...commit, streams: [{ id: "s9", title: "" }] }, base: "abc1234", offline: true, asked: { stream: "s9", prompt: "Keep it", answer: "Kept." } }), ["Last changed in Keep the old reader", "◆ Untitled stream", "Asked: Keep it", "What the agent answered", "only the streams on this computer were checked"]],
    ["says the stream brings a line the base lacks", async () => ({ commit: null, base: "abc1234", offline: false, asked: null }), ["This line is not in the version the branch grew from (abc1234): this stream brings it."]],
    ["says when no stream is known", async () => ({ commit: { ...commit, streams: [] }, base: "abc1234", offline: false, asked: null }), ["No stream is known for this commit."]],
    ["shows the command's error", async () => Promise.reject(new Error("the stream has no checkout")), ["the stream has no checkout"]],
  ];
  it.each(cases)("%s", async (_, answer, texts) => {
    const whyLine = vi.fn(answer);
    const { draw } = mount({ whyLine });
    await act(draw);
    expect(screen.queryByRole("button", { name: "Why is line 2 like this?" })).toBeTruthy();
    // An added row has no old number to ask about.
    expect(document.querySelector('[data-address=":2"] .patch-why button')).toBeNull();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Why is line 2 like this?" })));
    expect(whyLine).toHaveBeenCalledWith("s1", "a.ts", 2, "old a.ts", undefined);
    const card = screen.getByRole("region", { name: "Why this line" });
    for (const text of texts) expect(card.textContent).toContain(text);
    fireEvent.click(within(card).getByRole("button", { name: "Close" }));
    expect(screen.queryByRole("region", { name: "Why this line" })).toBeNull();
  });
});

describe("where a change came from", () => {
  const turnEvents = [
    event("s1", "turn_start", "t1", { wallMs: Date.UTC(2026, 0, 1, 9, 0) }),
    event("p1", "prompt", "t1", { author: "bo", text: "Rename the reader" }),
    event("m1", "agent_message", "t1", { text: "The new name says what it reads." }),
    event("c1", "tool_call", "t1", { text: "Edit a.ts", data: { callId: "k1", input: { file_path: "a.ts", new_string: "new a.ts" } } }),
    event("f1", "file_change", "t1", { text: "M a.ts", detail: "agent" }),
    event("m2", "agent_message", "t1", { text: "Renamed it." }),
  ];

  it("shows the file's makers behind its heading and the edit behind a hunk, and goes to the turn", async () => {
    const model = makeModel({
      nav: { workspace: "/work/app", streams: [makeStream({ id: "s1" })] },
      changes: { changes: shown({ turn: null }) },
      backend: { streamEvents: vi.fn() },
      content: { stream: "s1", whole: turnEvents },
    });
    render(<DiffViewer model={model} />);
    expect(model.content.wantWhole).toHaveBeenCalledWith("s1");
    const maker = screen.getByRole("button", { name: /^turn \d\d:\d\d$/ });
    expect(maker.getAttribute("title")).toMatch(/^Turn at \d\d:\d\d, by the agent; bo asked$/);
    fireEvent.click(maker);
    const card = screen.getByRole("region", { name: "Where this change came from" });
    expect(card.textContent).toContain("bo asked · Edit a.ts");
    expect(card.textContent).toContain("The new name says what it reads.");
    expect(card.textContent).toContain("What was asked: Rename the reader");
    fireEvent.click(within(card).getByRole("button", { name: "Go to the turn" }));
    expect(model.changes.tuck).toHaveBeenCalled();
    expect(model.reveal.bringUp).toHaveBeenCalledWith("f1", "t1");

    const marker = screen.getByRole("button", { name: /^turn \d\d:\d\d · why$/ });
    expect(marker.getAttribute("title")).toBe("Why this part of the file changed");
    fireEvent.click(marker);
    const hunk = screen.getByRole("region", { name: "Behind this change" });
    expect(hunk.textContent).toContain("The new name says what it reads.");
    // What the agent said right before the edit, naming none of the hunk's code, and so the request too.
    expect(within(hunk).getByRole("heading", { name: "What the stream says" })).toBeTruthy();
    expect([...hunk.querySelectorAll(".trace-tag")].map((tag) => tag.textContent)).toEqual(["said at the edit", "the request"]);
  });

  it("names two turns of one minute apart by their seconds, wherever the diff names them, and a turn alone in its minute by hour and minute", () => {
    const at = (minute: number, second: number) => new Date(2026, 0, 1, 9, minute, second).getTime();
    const turn = (id: string, wallMs: number, path: string, text: string) => [
      event(id + "s", "turn_start", id, { wallMs }),
      event(id + "p", "prompt", id, { author: "bo", text: "Change " + text }),
      event(id + "c", "tool_call", id, { text: "Edit " + path, data: { callId: id + "k", input: { file_path: path, new_string: text } } }),
      event(id + "f", "file_change", id, { text: "M " + path, detail: "agent", wallMs: wallMs + 5000 }),
    ];
    const model = makeModel({
      nav: { workspace: "/work/app", streams: [makeStream({ id: "s1" })] },
      changes: {
        changes: shown({
          turn: null,
          diff: diffView([
            fileDiff("a.ts", { patch: "@@ -1,2 +1,2 @@\n keep\n-old one\n+new one\n@@ -10,2 +10,2 @@\n keep\n-old two\n+new two\n" }),
            fileDiff("b.ts", { patch: "@@ -1,2 +1,2 @@\n keep\n-old three\n+new three\n" }),
          ]),
        }),
      },
      backend: { streamEvents: vi.fn() },
      content: { stream: "s1", whole: [...turn("t1", at(0, 10), "a.ts", "new one"), ...turn("t2", at(0, 40), "a.ts", "new two"), ...turn("t3", at(5, 0), "b.ts", "new three")] },
    });
    render(<DiffViewer model={model} />);
    const names = (pattern: RegExp) => screen.getAllByRole("button", { name: pattern }).map((button) => button.textContent);
    expect(names(/· why$/)).toEqual(["turn 09:00:10 · why", "turn 09:00:40 · why", "turn 09:05 · why"]);
    expect(names(/^turn \d\d:\d\d(:\d\d)?( \+\d)?$/)).toEqual(["turn 09:00:40 +1", "turn 09:05"]);
    expect(screen.getByRole("button", { name: "turn 09:00:40 +1" }).getAttribute("title")).toBe("Turn at 09:00:40, by the agent; bo asked; Turn at 09:00:10, by the agent; bo asked");
    fireEvent.click(screen.getByRole("button", { name: "turn 09:00:40 +1" }));
    const card = screen.getByRole("region", { name: "Where this change came from" });
    expect([...card.querySelectorAll(".origin-maker strong")].map((strong) => strong.textContent)).toEqual(["Turn 09:00:40", "Turn 09:00:10"]);
  });

  it.each([
    ["with the commit that last changed it, leads on to where the line came from before the stream", true],
    ["without a way to look up the line's commit, ends at the turn", false],
  ])("offers on a removed row which turn took it out, %s", async (_, lookUp) => {
    const whyLine = vi.fn(async () => ({ commit: { sha: "9".repeat(40), short: "9999999", subject: "Keep the old reader", author: "Bo", timeMs: 0, committedMs: 0, streams: [] }, base: "abc1234", offline: false, asked: null }));
    const model = makeModel({
      nav: { workspace: "/work/app", streams: [makeStream({ id: "s1" })] },
      changes: { changes: shown({ turn: null }) },
      backend: { streamEvents: vi.fn(), ...(lookUp ? { whyLine } : {}) },
      content: { stream: "s1", whole: turnEvents },
    });
    render(<DiffViewer model={model} />);
    const removed = screen.getByRole("button", { name: "Why was line 2 taken out?" });
    expect(removed.getAttribute("title")).toBe("Which turn took this line out, and why it was there");
    expect(!!screen.queryByRole("button", { name: "Why is line 2 like this?" })).toBe(lookUp);
    await act(async () => fireEvent.click(removed));
    const card = screen.getByRole("region", { name: "Behind this removal" });
    expect(card.textContent).toMatch(/Taken out in turn \d\d:\d\d/);
    expect(card.textContent!.includes("Before this stream, the line came from:")).toBe(lookUp);
    const before = screen.queryByRole("region", { name: "Why this line" });
    expect(!!before).toBe(lookUp);
    if (!lookUp) return;
    expect(card.compareDocumentPosition(before!) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    expect(whyLine).toHaveBeenCalledWith("s1", "a.ts", 2, "old a.ts", undefined);
    expect(before!.textContent).toContain("Last changed in Keep the old reader");
    // Closing the card below leaves the turn's card without its lead.
    fireEvent.click(within(before!).getByRole("button", { name: "Close" }));
    expect(card.textContent).not.toContain("Before this stream");
  });

  it.each([
    ["a single turn's diff", shown({ turn: "t1", scope: null })],
    ["the turn's step of the stream's steps", shown({ turn: null, diff: null, steps: [step("t1", [fileDiff("a.ts", { patch: "@@ -1,2 +1,2 @@\n keep\n-old a.ts\n+new a.ts\n" })])] })],
  ])("in %s names no maker, and its cards say the line changed in this turn", async (_, target) => {
    const model = makeModel({
      nav: { workspace: "/work/app", streams: [makeStream({ id: "s1" })] },
      changes: { changes: target },
      backend: { streamEvents: vi.fn() },
      content: { stream: "s1", whole: turnEvents },
    });
    render(<DiffViewer model={model} />);
    expect(screen.queryByRole("button", { name: /^turn / })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "why" }));
    expect(screen.getByRole("region", { name: "Behind this change" }).textContent).toContain("bo asked · Edit a.ts");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Why was line 2 taken out?" })));
    expect(screen.getByRole("region", { name: "Behind this removal" }).textContent).toContain("Taken out in this turn bo asked · by the agent");
    const added = screen.getByRole("button", { name: "Why was line 2 added?" });
    expect(added.getAttribute("title")).toBe("Which turn added this line, and why");
    await act(async () => fireEvent.click(added));
    expect(screen.getByRole("region", { name: "Behind this line" }).textContent).toContain("Added in this turn bo asked · Edit a.ts");
  });
});
