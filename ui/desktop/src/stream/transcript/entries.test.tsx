import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";

import type { EventView, PermissionRequest, SessionView } from "../../model/types";
import { signInOffer } from "../page/signInOffer";
import { call, data, ev, gate, result, said, turnOf } from "./fixtures";
import { markdownOf, markdownReady, MarkdownText } from "./MarkdownText";
import type { TranscriptProps } from "./props";
import { Transcript } from "./Transcript";

// Texts render as markdown once the renderer is in.
beforeAll(markdownReady);
afterEach(cleanup);

const transcript = (events: EventView[], more: Partial<TranscriptProps> = {}) => (
  <Transcript
    stream="s1"
    events={events}
    earlier={[]}
    hasEarlier={false}
    onEarlier={vi.fn()}
    live={[]}
    busy={false}
    running={null}
    background={null}
    heardMs={null}
    reveal={null}
    annotations={new Map()}
    plan={null}
    {...more}
  />
);

const show = (events: EventView[], more: Partial<TranscriptProps> = {}) => render(transcript(events, more));

const entry = (container: HTMLElement, label: string) =>
  [...container.querySelectorAll<HTMLElement>("li.entry")].filter((li) => li.querySelector(":scope > .entry-body > .kind")?.textContent === label);

const openFold = async (container: HTMLElement, selector: string) => {
  const details = container.querySelector<HTMLDetailsElement>(selector)!;
  fireEvent.click(details.querySelector("summary")!);
  await waitFor(() => expect(details.open && details.children.length).toBeGreaterThan(1));
  return details;
};

describe("the entry frame", () => {
  it("shows the time, the rail, the kind and the event ids", () => {
    const note = ev("chat", null, { text: "hello", wallMs: new Date(2024, 4, 6, 9, 7).getTime() });
    const { container } = show([note]);
    const li = entry(container, "Note")[0];
    expect(li.className).toBe("entry mark-ring");
    expect(li.dataset.events).toBe(note.id);
    expect(li.querySelector(".entry-time")?.textContent).toBe("09:07");
    expect(li.querySelector(".rail")).not.toBeNull();
  });
});

describe("prompts", () => {
  it.each([
    ["a steered prompt", { steered: true }, "Prompt", "ann · sent while the agent worked · claude-code"],
    ["a teammate's request", { requestedBy: "bob", request: "q1" }, "Asked", "bob, through ann's app · claude-code"],
    ["a prompt from elsewhere", { via: "Slack" }, "Prompt", "ann · in Slack · claude-code"],
  ])("%s", (_, fields, label, meta) => {
    const { container } = show([ev("turn_start", "t1", { text: "claude-code-acp" }), data("prompt", "t1", fields, { text: "Fix it" })]);
    const prompt = entry(container, label)[0];
    expect(prompt.dataset.turn).toBe("t1");
    expect(prompt.querySelector(".prompt-text")?.textContent).toBe("Fix it");
    expect(prompt.querySelector(".entry-meta")?.textContent?.trim()).toBe(meta);
  });

  it("folds what the agent was told first", async () => {
    const { container } = show([ev("prompt", "t1", { text: "go", context: "You work on main." })]);
    expect(container.textContent).not.toContain("You work on main.");
    const fold = await openFold(container, ".prompt-context");
    expect(fold.querySelector("pre")?.textContent).toBe("You work on main.");
  });

  it("strikes through an undone prompt and shows nothing else of its turn", () => {
    const events = turnOf("t1", [said("t1", "I changed it")]).map((event) => ({ ...event, reverted: true }));
    const { container } = show(events);
    expect(container.querySelectorAll("li.entry")).toHaveLength(1);
    const undone = entry(container, "Undone")[0];
    expect(undone.querySelector("s")?.title).toBe("This turn was undone; the agent no longer knows about it");
    expect(container.textContent).not.toContain("I changed it");
  });
});

describe("turn ends", () => {
  it("shows a cancelled turn as stopped", () => {
    const { container } = show(turnOf("t1", [], { stopReason: "cancelled" }));
    const end = entry(container, "Stopped")[0];
    expect(end.className).toContain("mark-fail");
    expect(end.querySelector(".turn-error")?.textContent).toBe("cancelled");
  });

  it("shows the sign-in card in place of an error that says the agent is not signed in", async () => {
    const open = vi.fn(async () => "claude /login");
    const onSendAgain = vi.fn();
    const signedOut = turnOf("t1", [], { error: "agent rejected session/prompt (-32000): NOT LOGGED IN" });
    const { container } = show(signedOut, { signIn: () => ({ agent: "claude", name: "Claude", open }), onSendAgain });
    const end = entry(container, "Stopped")[0];
    expect(end.querySelector(".turn-error")).toBeNull();
    expect(within(end).getByText("Claude is not signed in on this computer")).toBeTruthy();
    fireEvent.click(within(end).getByRole("button", { name: "Sign in to Claude…" }));
    await waitFor(() => expect(end.textContent).toContain("A terminal is open with claude /login. Sign in there, then send your message again."));
    fireEvent.click(within(end).getByRole("button", { name: "Send it again" }));
    expect(onSendAgain).toHaveBeenCalledWith("ask t1");
    cleanup();

    // Another error, or a stream that offers no sign-in, keeps the plain text.
    for (const [events, more] of [
      [turnOf("t1", [], { error: "the agent exited; last output:\nboom" }), { signIn: () => ({ agent: "claude", name: "Claude" }) }],
      [signedOut, {}],
    ] as const) {
      const { container: plain } = show([...events], more);
      expect(entry(plain, "Stopped")[0].querySelector(".turn-error")).toBeTruthy();
      cleanup();
    }
  });

  it("names on each sign-in card the agent that ran its turn", () => {
    const signedOut = { error: "agent rejected session/prompt (-32000): NOT LOGGED IN" };
    const events = [...turnOf("t1", [], signedOut), ...turnOf("t2", [], signedOut)];
    events[3] = ev("turn_start", "t2", { text: "gemini-cli" });
    const asked: (string | null)[] = [];
    const signIn = (named: string | null) => {
      asked.push(named);
      return named === "gemini-cli" ? { agent: "gemini", name: "Gemini" } : { agent: "claude", name: "Claude" };
    };
    const { container } = show(events, { signIn });
    expect(entry(container, "Stopped").map((end) => end.querySelector(".sign-in-card strong")?.textContent)).toEqual([
      "Claude is not signed in on this computer",
      "Gemini is not signed in on this computer",
    ]);
    expect(asked).toEqual(["claude-code-acp", "gemini-cli"]);
  });

  it("names the agent of a turn that came in with a later page, as the page opened empty", () => {
    const events = turnOf("t1", [], { error: "Authentication required" });
    events[0] = ev("turn_start", "t1", { text: "Claude Agent" });
    const onSendAgain = vi.fn();
    const signIn = (named: string | null) => (named === "Claude Agent" ? { agent: "claude", name: "Claude" } : { agent: "fake", name: "Test agent" });
    const { container, rerender } = show([], { signIn, onSendAgain });
    rerender(transcript(events, { signIn, onSendAgain }));
    const end = entry(container, "Stopped")[0];
    expect(end.querySelector(".sign-in-card strong")?.textContent).toBe("Claude is not signed in on this computer");
    fireEvent.click(within(end).getByRole("button", { name: "Send it again" }));
    expect(onSendAgain).toHaveBeenCalledWith("ask t1");
  });

  it("follows the session view that loads after its card is drawn: the card names the agent and offers its sign-in", async () => {
    const signedOut = { error: "agent rejected session/prompt (-32000): NOT LOGGED IN" };
    const events = turnOf("t1", [], signedOut);
    events[0] = ev("turn_start", "t1", { text: "fake-agent" });
    const failure = { error: signedOut.error, prompt: "again", agent: "fake", atMs: events[0].wallMs };
    const signInAgent = vi.fn(async () => "fake login");
    // As the page hands them over: a new offer on every draw, from the session view of then.
    const page = (session?: SessionView) => transcript(events, { failure, signIn: (named) => signInOffer(named, session?.agentId || "claude", session, signInAgent) });
    const { container, rerender } = render(page());
    const cards = () => [entry(container, "Stopped")[0], entry(container, "Failed")[0]];
    for (const card of cards()) {
      expect(card.querySelector(".sign-in-card strong")?.textContent).toMatch(/^fake(-agent)? is not signed in on this computer$/);
      expect(within(card).queryByRole("button", { name: /^Sign in to/ })).toBeNull();
    }

    const choice = { id: "fake", name: "Scripted agent", source: "built-in", available: true, note: null };
    const session = { stream: "s1", session: "x", agent: "fake-agent", config: [], usage: null, acceptsImages: false, acceptsFiles: false, started: true, agentId: "fake", agents: [choice] };
    rerender(page(session));
    for (const card of cards()) {
      expect(card.querySelector(".sign-in-card strong")?.textContent).toBe("Scripted agent is not signed in on this computer");
      fireEvent.click(within(card).getByRole("button", { name: "Sign in to Scripted agent…" }));
      await waitFor(() => expect(card.textContent).toContain("A terminal is open with fake login."));
    }
    expect(signInAgent.mock.calls).toEqual([["fake"], ["fake"]]);
  });

  it("offers the turn's actions when the page has them", () => {
    const events = turnOf("t1", [ev("file_change", "t1", { text: "M src/a.ts" })], { skipped: ["big.bin"] });
    const onShowChanges = vi.fn();
    const onUndo = vi.fn();
    const onFold = vi.fn();
    const { container } = show(events, { onShowChanges, onUndo, onFold, undoable: "t1" });
    const end = entry(container, "Changed")[0];
    expect(end.querySelector(".turn-outcome")?.textContent).toBe("src/a.ts");
    fireEvent.click(within(end).getByRole("button", { name: "Turn's changes" }));
    fireEvent.click(within(end).getByRole("button", { name: "Undo turn" }));
    fireEvent.click(within(end).getByRole("button", { name: "Fold as a detour…" }));
    expect([onShowChanges.mock.calls, onUndo.mock.calls.length, onFold.mock.calls]).toEqual([[["t1"]], 1, [["t1"]]]);
    expect(end.querySelector(".info")?.getAttribute("title")).toBe("Not recorded in the snapshot: big.bin");
  });
});

describe("tool groups", () => {
  const lines = (count: number) => Array.from({ length: count }, (_, at) => `line ${at + 1}`).join("\n") + "\n";

  it("shows 12 lines of a 13-line output and offers all 13", async () => {
    const { container } = show([call("t1", "c1", { input: { command: "ls", description: "List files" } }), result("t1", "c1", { output: lines(13) })]);
    expect(container.querySelector(".tool-group summary")?.textContent).toBe("Ran 1 command 1 step");
    await openFold(container, ".tool-group");
    expect(container.querySelector(".call-command")?.textContent).toBe("List files$ ls");
    const output = container.querySelector(".output")!;
    expect(output.querySelector("pre")?.textContent?.split("\n")).toHaveLength(12);
    fireEvent.click(within(output as HTMLElement).getByRole("button", { name: "Show all 13 lines" }));
    expect(output.querySelector("pre")?.textContent?.split("\n")).toHaveLength(13);
    expect(within(output as HTMLElement).getByRole("button", { name: "Show less" })).toBeDefined();
  });

  it("shows 400 lines of a new 500-line file and counts the rest", async () => {
    const { container } = show([
      call("t1", "c1", { kind: "edit" }),
      result("t1", "c1", { diffs: [{ path: "src/new.ts", oldText: null, newText: lines(500) }] }),
    ]);
    await openFold(container, ".tool-group");
    expect(container.querySelector(".diff-path")?.textContent).toBe("src/new.ts (new file)");
    expect(container.querySelectorAll(".add-line")).toHaveLength(400);
    expect(container.querySelector(".add-line")?.textContent).toBe("+line 1");
    expect(container.querySelector(".diff-more")?.textContent).toBe("… 100 more lines");
  });

  it("shows an edit's input as a diff, and other input as a list", async () => {
    const { container } = show([
      call("t1", "c1", { kind: "edit", input: { file_path: "a.ts", old_string: "let a", new_string: "const a" } }),
      call("t1", "c2", { kind: "read", input: { path: "b.ts", limit: 20, offset: null } }),
    ]);
    await openFold(container, ".tool-group");
    expect([...container.querySelectorAll(".del-line, .add-line")].map((line) => line.textContent)).toEqual(["-let a", "+const a"]);
    expect([...container.querySelectorAll(".call-input dt, .call-input dd")].map((cell) => cell.textContent)).toEqual(["path", "b.ts", "limit", "20"]);
  });

  it("shows a run that is still going with its spinner and the running call", () => {
    const { container } = show([ev("turn_start", "t1"), call("t1", "c1", { title: "npm   test" })], { busy: true });
    const summary = container.querySelector(".tool-group.running summary")!;
    expect(summary.querySelector(".spinner")).not.toBeNull();
    expect(summary.textContent?.trim()).toMatch(/^Running npm test · \d/);
  });

  it("shows steps of a subagent started in an earlier turn under a copy of it", async () => {
    const { container } = show([call("t1", "task", { toolName: "Task", title: "Explore" }), data("turn_end", "t1", {}), call("t2", "read", { parentCall: "task", kind: "read", title: "Read a.ts" })]);
    const groups = container.querySelectorAll(".tool-group");
    expect(groups[1].querySelector("summary")?.textContent).toBe("Ran 1 subagent (1 running) 1 step");
    fireEvent.click(groups[1].querySelector("summary")!);
    await waitFor(() => expect(groups[1].querySelector(".subagent")).not.toBeNull());
    expect(groups[1].querySelector(".subagent summary")?.textContent).toBe("… subagent Explore stopped 1 step here · started earlier");
  });

  it("says when the details of its steps were not kept", () => {
    const { container } = show([ev("tool_call", "t1", { dropped: true }), ev("tool_call", "t1", { dropped: true })]);
    expect(container.querySelector(".tool-line")?.textContent).toBe("2 tool calls details not kept");
  });
});

describe("checks and detours", () => {
  it("sums a check's looks up in one entry", async () => {
    // Looks at two heads, so that no check detour folds the first.
    const look = (turn: string, verdict: string, head: string) => [ev("turn_start", turn), data("prompt", turn, { check: "tests" }, { text: "run" }), gate(turn, verdict, "tests", head), data("turn_end", turn, {})];
    const { container } = show([...look("c1", "fail", "ffffffffff"), ...look("c2", "pass", "0123456789abcdef")]);
    const check = entry(container, "Check")[0];
    expect(check.className).toContain("check-fold");
    expect(check.className).toContain("mark-filled");
    expect(check.querySelector("summary")?.textContent).toBe("tests passed on 0123456 · looked 2 times · pass summary");
    await openFold(container, ".check-fold details");
    expect([...check.querySelectorAll(".check-run > div:first-child")].map((line) => line.textContent?.replace(/^\d\d:\d\d /, ""))).toEqual([
      "started by Quorvell on ann's machine · fail: fail summary",
      "started by Quorvell on ann's machine · pass: pass summary",
    ]);
  });

  it("offers a tail detour's actions", () => {
    const events = [...turnOf("t1"), ...turnOf("t2"), data("detour", null, { detourId: "d1", op: "fold", turns: ["t2"], by: "quorvell" }, { detail: "dead end" })];
    const onRedo = vi.fn();
    const { container } = show(events, { onRedo, onUnfold: vi.fn(), onRelabel: vi.fn() });
    const detour = entry(container, "Detour")[0];
    expect(detour.querySelector(".entry-body > span:not(.kind)")?.textContent).toBe("A turn folded: dead end · folded by Quorvell");
    expect(within(detour).getAllByRole("button").map((button) => button.textContent)).toEqual(["Show the detour", "Unfold", "Change the line…", "Redo cleanly…"]);
    fireEvent.click(within(detour).getByRole("button", { name: "Redo cleanly…" }));
    expect(onRedo.mock.calls[0][0]).toMatchObject({ id: "d1" });
  });
});

describe("plans", () => {
  const request: PermissionRequest = {
    id: "r1",
    stream: "s1",
    turn: "t1",
    callId: "p1",
    title: "Plan",
    toolKind: null,
    options: [
      { optionId: "no", name: "No, keep planning", kind: "reject_once" },
      { optionId: "once", name: "Yes", kind: "allow_once" },
      { optionId: "always", name: "Yes, always", kind: "allow_always" },
    ],
    plan: "## Move the cache\n\n1. Read it",
  };

  it("waits for the author's choice, allowing options first", () => {
    const answer = vi.fn();
    const { container } = show([call("t1", "p1", { plan: "## Move the cache\n\n1. Read it" })], { plan: { request, answer } });
    const plan = entry(container, "Plan")[0];
    expect(plan.className).toContain("mark-live");
    expect(plan.querySelector(".plan-card summary")?.textContent).toBe("Move the cache · waits for your choice");
    expect((plan.querySelector(".plan-card") as HTMLDetailsElement).open).toBe(true);
    const choice = within(plan).getByRole("group", { name: "What to do with the plan" });
    const buttons = within(choice).getAllByRole("button");
    expect(buttons.map((button) => [button.textContent, button.className])).toEqual([
      ["Yes", "primary"],
      ["Yes, always", ""],
      ["No, keep planning", ""],
    ]);
    fireEvent.click(buttons[2]);
    expect(answer).toHaveBeenCalledWith("no");
  });

  it.each([
    [{ decision: "allow_once", choice: "Yes" }, "Move the cache · went ahead: Yes", "mark-filled"],
    [{ decision: "reject_once", choice: null }, "Move the cache · not taken: reject_once", "mark-quiet"],
    [{ decision: "cancelled", choice: null }, "Move the cache · the turn ended before a choice", "mark-quiet"],
  ])("shows the decision %j", (decision, summary, mark) => {
    const { container } = show([call("t1", "p1", { plan: "## Move the cache" }), data("permission", "t1", { callId: "p1", by: "ann", ...decision })]);
    const plan = entry(container, "Plan")[0];
    expect(plan.querySelector("summary")?.textContent).toBe(summary);
    expect(plan.className).toContain(mark);
  });
});

describe("requests and questions", () => {
  const ask = (state: string, intent = "question") =>
    data("agent_request", null, { comment: null, intent, requestId: "q1", state, turn: null }, { author: "bob", text: "Can you add tests?" });

  it("lets the author send a pending request to the agent or decline it", () => {
    const onSend = vi.fn();
    const onDecline = vi.fn();
    const { container } = show([ask("pending")], { requests: { onSend, onDecline } });
    const card = container.querySelector(".request-card.pending")!;
    expect(card.querySelector(".entry-meta")?.textContent).toBe("bob asks the agent · waiting for the agent");
    fireEvent.click(within(card as HTMLElement).getByRole("button", { name: "Send to the agent" }));
    fireEvent.click(within(card as HTMLElement).getByRole("button", { name: "Decline" }));
    expect([onSend.mock.calls, onDecline.mock.calls]).toEqual([[["q1"]], [["q1"]]]);
  });

  it("shows a settled request's state and no buttons", () => {
    const { container } = show([ask("declined", "feedback")], { requests: { onSend: vi.fn(), onDecline: vi.fn() } });
    expect(entry(container, "Feedback")[0].querySelector(".entry-meta")?.textContent).toBe("bob for the agent · declined");
    expect(container.querySelectorAll(".request-card button")).toHaveLength(0);
  });

  it("shows each question with where it stands, and those still open at the end", () => {
    const question = (id: string, text: string, choices: string[] = []) => ({ id, text, choices, context: id === "b" ? "for the API" : null });
    const posted = [question("a", "Which port?"), question("b", "Keep the old name?", ["yes", "no"]), question("c", "Tabs?")];
    const events = [
      data("agent_question", "t1", { op: "posted", questions: posted, answers: [] }),
      data("agent_question", "t1", { op: "answered", questions: [], answers: [{ id: "a", answer: "8080" }] }),
      data("agent_question", "t1", { op: "moved", questions: posted.slice(1), answers: [] }),
    ];
    const { container } = show(events);
    expect([...container.querySelectorAll(".questions-entry:not(.moved) li")].map((li) => li.textContent)).toEqual([
      "Which port? · answered: 8080",
      "Keep the old name? · in the agent's final answer",
      "Tabs? · in the agent's final answer",
    ]);
    const moved = container.querySelector(".questions-entry.moved")!;
    expect(moved.querySelector("p")?.textContent).toBe("Still open when the agent finished: answer them by replying");
    expect([...moved.querySelectorAll("li")].map((li) => li.textContent)).toEqual(["Keep the old name?yesnofor the API", "Tabs?"]);
  });
});

describe("other entries", () => {
  it.each([
    [data("commit_observed", null, { sha: "abcdef1234", subject: "Add login", relation: "new" }), "Commit", "abcdef1 Add login"],
    [data("commit_observed", null, { sha: "abcdef1234", relation: "merged" }, { detail: "main" }), "Landed", "abcdef1 is on main"],
    [data("commit_observed", null, { sha: "abcdef1234", relation: "dropped" }), "Dropped", "abcdef1 left the branch"],
    [data("rewrite", null, { old: ["a", "b", "c"], new: "1234567890", subject: "One", cause: "squash" }), "Commit", "Squashed 3 commits into 1234567 One"],
    [data("rewrite", null, { old: ["a"], new: "1234567890", subject: "One", cause: "squash" }), "Commit", "Squashed 1 commit into 1234567 One"],
    [data("rewrite", null, { old: ["a"], new: "1234567890", subject: "One", cause: "amend" }), "Commit", "Amended into 1234567 One"],
    [data("review", null, { verdict: "approve", head: "fedcba98765" }, { author: "cat" }), "Review", "cat approved fedcba9"],
    [data("review", null, { verdict: "revoke", head: "fedcba98765" }, { author: "cat" }), "Review", "cat withdrew their review"],
    [data("queue", null, { action: "candidate", candidate: "77777778888", branch: "main", by: "dan" }, { text: "Candidate built for main", detail: "2 ahead" }), "Queue", "Candidate built for main 7777777 on main · on dan's computer · 2 ahead"],
    [data("land_intent", null, { state: "landed", sha: "9999999000" }, { text: "Landed on main by itself" }), "Land", "Landed on main by itself at 9999999"],
    [data("land_intent", null, { state: "stuck" }, { text: "Landing waits", detail: "checks fail" }), "Land", "Landing waits · ann · checks fail"],
    [data("landed", null, { target: "main", sha: "5555555000" }, { text: "Landed on main" }), "Landed", "Landed on main at 5555555"],
    [ev("turn_reverted", "t1", { text: "Turn undone", detail: "restored: a.ts" }), "Undone", "Turn undone · restored: a.ts"],
    [ev("attachment", "t1", { text: "shot.png", detail: "image/png · 3.0 KB" }), "File", "shot.png image/png · 3.0 KB"],
    [ev("human_edit", null, { text: "Edited outside the agent" }), "Edit", "ann changed files outside the agent"],
    [ev("session_note", null, { text: "something new" }), "session note", "something new"],
  ])("%#: %s", (event, label, text) => {
    const { container } = show([event]);
    const [li] = entry(container, label);
    expect(li.querySelector(".entry-body")?.textContent?.slice(label.length).trim()).toBe(text);
  });

  it("opens the stream a stream began from", () => {
    const onOpenStream = vi.fn();
    show([data("stream_origin", null, { fromStream: "s0" }, { text: "", detail: "Summary" })], { onOpenStream });
    fireEvent.click(screen.getByRole("button", { name: "Untitled stream" }));
    expect(onOpenStream).toHaveBeenCalledWith("s0");
  });

  it("marks withheld events", () => {
    const { container } = show([{ ...said("t1", "token=x"), withheld: true }]);
    expect(container.querySelector(".withheld")?.getAttribute("title")).toBe("Kept off the team server because it looks like it holds a secret");
  });
});

describe("markdown", () => {
  it("renders GitHub-flavoured markdown with inert, titled links and highlighted code", () => {
    const { container } = render(<MarkdownText text={"| a |\n|---|\n| ~~b~~ |\n\n[docs](https://example.com/x)\n\n```ts\nconst a = 1;\n```"} />);
    expect(container.querySelector(".markdown table del")?.textContent).toBe("b");
    const link = container.querySelector("a")!;
    expect(link.title).toBe("https://example.com/x");
    expect(fireEvent.click(link)).toBe(false);
    expect(container.querySelector("pre code.hljs .hljs-keyword")?.textContent).toBe("const");
  });

  it("keeps the last 3,000 texts, dropping the least recently shown first", () => {
    const kept = markdownOf("kept text");
    const dropped = markdownOf("dropped text");
    for (let at = 0; at < 2999; at++) {
      markdownOf(`filler ${at}`);
      if (at === 1000) expect(markdownOf("kept text")).toBe(kept);
    }
    expect(markdownOf("kept text")).toBe(kept);
    expect(markdownOf("dropped text")).not.toBe(dropped);
  });
});
