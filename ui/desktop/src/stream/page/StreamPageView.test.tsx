import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { statusFile, statusView } from "../../git/fixtures";
import type { EventView } from "../../model/types";
import { makeRequest } from "../../testing/records";
import type { TranscriptProps } from "../transcript/props";
import { StreamPageView } from "./StreamPageView";
import { makeModel, makeStream } from "./testModel";

const shown = vi.hoisted(() => ({ props: null as TranscriptProps | null }));
vi.mock("../transcript/Transcript", () => ({
  Transcript: (props: TranscriptProps) => {
    shown.props = props;
    return null;
  },
}));

afterEach(cleanup);

const event = (id: string, kind: string, fields: Partial<EventView> = {}): EventView => ({
  id,
  kind,
  turn: "t1",
  wallMs: 0,
  author: "ada",
  device: "d1",
  seq: 0,
  block: null,
  context: null,
  withheld: false,
  dropped: false,
  ...fields,
});

const request = (plan: string | null) => makeRequest({ plan });

describe("StreamPageView", () => {
  it("shows a teammate's stream as followed, with the box in request mode and no undo", () => {
    const stream = makeStream({ own: false });
    const model = makeModel({ stream: { current: stream }, backend: { postRequest: vi.fn() }, content: { undoable: "t1" } });
    render(<StreamPageView model={model} />);
    expect(document.querySelector(".stream-state")?.textContent).toBe("following");
    expect(screen.getByRole("button", { name: "Ask the agent" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Give feedback" })).toBeTruthy();
    expect(shown.props?.undoable).toBeUndefined();
    expect(shown.props?.onSendAgain).toBeUndefined();
  });

  it("opens the agents manager from the session bar when the manager can open", () => {
    const session = { stream: "s1", session: "x", agent: null, config: [], usage: null, acceptsImages: false, acceptsFiles: false, started: true, agentId: "claude", agents: [{ id: "claude", name: "Claude", source: "built-in", available: true, note: null }] };
    const model = makeModel({ stream: { current: makeStream() }, sessions: { sessions: { s1: session } }, dialogs: { openAgents: vi.fn() } });
    render(<StreamPageView model={model} />);
    fireEvent.change(screen.getByRole("combobox", { name: "Agent" }), { target: { value: "__more_agents__" } });
    expect(model.dialogs.openAgents).toHaveBeenCalledWith(null);
    cleanup();
    render(<StreamPageView model={makeModel({ stream: { current: makeStream() }, sessions: { sessions: { s1: session } } })} />);
    expect(screen.queryByRole("combobox", { name: "Agent" })).toBeNull();
  });

  it("shows an earlier step's card and blocks its ask with the active step's title", () => {
    const active = makeStream({ id: "s2", title: "Build it" });
    const model = makeModel({ stream: { current: makeStream({ earlier: true, steps: ["s1", "s2"] }), activeStep: active } });
    render(<StreamPageView model={model} />);
    expect(document.querySelector(".step-card")?.textContent).toContain(
      "An earlier step. The branch's work goes on in “Build it”: its new commits, its review and its landing.",
    );
    expect(screen.getByText("“Build it” has the branch now: ask there, or make this the active step again.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Ask agent" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Open “Build it”" }));
    expect(model.nav.showStream).toHaveBeenCalledWith("s2");
  });

  it("keeps a prompt in the box while the checkout is on another stream's branch, and offers the switch there", async () => {
    const gitAction = vi.fn(async () => "");
    const postChat = vi.fn(async () => null);
    const model = makeModel({
      stream: { current: makeStream() },
      nav: { wsState: { workspace: "/work/app", branch: "feature/math", target: null, stream: "s2" } },
      backend: { gitAction, postChat, workspaceState: vi.fn(async () => ({ workspace: "/work/app", branch: "fix-parser", target: null, stream: "s1" })) },
    });
    render(<StreamPageView model={model} />);
    const box = document.querySelector("form.composer") as HTMLElement;
    const field = within(box).getByLabelText("Message") as HTMLTextAreaElement;
    fireEvent.change(field, { target: { value: "Add the login form" } });
    fireEvent.keyDown(field, { key: "Enter", ctrlKey: true });
    expect([postChat, model.actions.note, model.actions.ask].map((send) => vi.mocked(send).mock.calls.length)).toEqual([0, 0, 0]);
    expect(within(box).getByRole("alert").textContent).toBe("Not sent: The agent works in the checkout, which is on feature/math: switch to fix-parser first.");
    fireEvent.click(within(box).getByRole("button", { name: "Switch to fix-parser" }));
    await vi.waitFor(() => expect(gitAction).toHaveBeenCalledWith("/work/app", "switch", "fix-parser"));
    expect(field.value).toBe("Add the login form");
  });

  it("keeps the branch-gone card away once the stream is kept", () => {
    const stream = makeStream({ branchGone: true });
    const model = makeModel({ stream: { current: stream } });
    const { rerender } = render(<StreamPageView model={model} />);
    expect(screen.getByText("Its branch fix-parser was deleted without landing.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Keep it" }));
    expect(model.keepGone).toHaveBeenCalledWith("s1");
    rerender(<StreamPageView model={{ ...model, keptGone: ["s1"] }} />);
    expect(screen.queryByText("Its branch fix-parser was deleted without landing.")).toBeNull();
  });

  it("notes the loading until the first events arrive", () => {
    const model = makeModel({ stream: { current: makeStream() }, content: { loadingStream: "s1" } });
    const { rerender } = render(<StreamPageView model={model} />);
    expect(document.querySelector(".loading-note.muted")?.textContent).toBe("Loading the stream…");
    rerender(<StreamPageView model={{ ...model, content: { ...model.content, events: [event("e1", "prompt")] } }} />);
    expect(document.querySelector(".loading-note")).toBeNull();
  });

  it("hands the transcript the annotations, the activity and a plan request", () => {
    const events = [event("e1", "annotation", { detail: "changes:t1", text: "Moved the cache" }), event("e2", "prompt")];
    const tool = { state: "tool" as const, detail: "npm test", sinceMs: 1, heardMs: 5, log: null, tail: [], wakeMs: null, turn: "t1", agents: [] };
    const model = makeModel({
      stream: { current: makeStream() },
      content: { events, known: events },
      activity: { busy: { s1: true }, activity: { s1: tool } },
      permissions: { pending: request("# Plan\n\nDo it") },
    });
    render(<StreamPageView model={model} />);
    const props = shown.props!;
    expect([...props.annotations]).toEqual([["changes:t1", "Moved the cache"]]);
    expect(props.running).toBe(tool);
    expect(props.background).toBeNull();
    expect(props.heardMs).toBe(5);
    expect(props.busy).toBe(true);
    expect(props.plan?.request.id).toBe("r1");
    expect(screen.queryByRole("alertdialog")).toBeNull();

    props.plan!.answer("ok");
    expect(model.permissions.answer).toHaveBeenCalledWith("r1", "ok");
  });

  it.each([
    ["the install of its package", { state: "working" as const, detail: "Installing Claude…", log: "npm", tail: ["npm warn EBADENGINE"] }, true],
    ["its start", { state: "working" as const, detail: "Starting the agent", log: null, tail: [] }, false],
  ])("hands the transcript what the agent prints during %s", (_, shownActivity, handed) => {
    const view = { sinceMs: null, heardMs: null, wakeMs: null, turn: null, agents: [], ...shownActivity };
    const model = makeModel({ stream: { current: makeStream() }, activity: { busy: { s1: true }, activity: { s1: view } } });
    render(<StreamPageView model={model} />);
    expect(shown.props!.running).toBe(handed ? view : null);
  });

  it("hands the transcript its stream's failed turn, which Dismiss lets go", () => {
    const failure = { error: "session/new refused", prompt: null, agent: null, atMs: 5 };
    const dismiss = vi.fn();
    const model = makeModel({
      stream: { current: makeStream() },
      failures: { failures: { s1: failure, s2: { error: "another stream's", prompt: null, agent: null, atMs: 6 } }, dismiss },
    });
    render(<StreamPageView model={model} />);
    expect(shown.props?.failure).toBe(failure);
    shown.props?.onDismissFailure?.();
    expect(dismiss).toHaveBeenCalledWith("s1");
  });

  it.each([
    ["without a Git view", {}, false],
    ["with a Git view", { git: () => null }, true],
  ])("hands the transcript the way to commit the checkout's changes %s: %s", (_, views, offered) => {
    const stream = makeStream();
    const model = makeModel({
      stream: { current: stream, checkoutStream: stream },
      checkout: { status: statusView({ branch: "fix-parser", files: [statusFile("a")] }) },
      views,
      backend: { workspaceStatus: vi.fn() },
    });
    render(<StreamPageView model={model} />);
    expect(shown.props?.onCommit !== undefined).toBe(offered);
  });

  it("leaves a request without a plan to the permission dialog over the page", () => {
    const model = makeModel({ stream: { current: makeStream() }, permissions: { pending: request(null) } });
    render(<StreamPageView model={model} />);
    expect(shown.props?.plan).toBeNull();
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });
});
