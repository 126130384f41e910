import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { makeEvent, makeRequest } from "../testing/records";
import { streamOf } from "../stream/testEvents";
import { makePlan } from "../review/fixtures";
import { makeModel, makeStream } from "../stream/page/testModel";
import { DialogHost } from "./DialogHost";

afterEach(cleanup);

const request = (plan: string | null) => makeRequest({ plan });

const removal = { stream: "s1", onServer: false, shared: false, unsynced: 0, withheld: 0, branchGone: false };
const source = { name: "app", remote: "git@example.org:team/app.git", suggested: "/home/ann/app", branch: null };
const teammates = makeStream({ own: false, title: "Their fix" });
const catalog = {
  agentRegistry: async () => ({ version: "1", source: "live", fetchedMs: 0, problem: null, agents: [] }),
  addedAgents: async () => [],
  addAgent: vi.fn(),
  addOwnAgent: vi.fn(),
  removeAgent: vi.fn(),
  tryAgent: vi.fn(),
};

describe("DialogHost", () => {
  it.each([
    ["nothing open", {}, null],
    ["a stream to remove", { dialogs: { removing: "s1" }, backend: { streamRemoval: async () => removal, removeStream: vi.fn() } }, "Fix the parser"],
    ["a stream to remove, without the removal calls", { dialogs: { removing: "s1" } }, null],
    [
      "a stream's reviewers",
      { dialogs: { reviewing: { stream: "s1", findings: [] } }, account: { account: { id: "me", handle: "ada" } }, backend: { setReviewers: vi.fn() } },
      "Reviewers of “Fix the parser”",
    ],
    ["a stream's reviewers while signed out", { dialogs: { reviewing: { stream: "s1", findings: [] } }, backend: { setReviewers: vi.fn() } }, null],
    [
      "the account",
      { dialogs: { accountOpen: true }, account: { signIn: vi.fn(), signUp: vi.fn(), signOut: vi.fn() } },
      "Team server account",
    ],
    ["the account, where the program does not sign in", { dialogs: { accountOpen: true } }, null],
    ["a stream to place", { dialogs: { where: { stream: "s1", mode: "create" } }, backend: { startProject: vi.fn() } }, "Create a git repository"],
    ["a stream to place, without starting projects", { dialogs: { where: { stream: "s1", mode: "use" } } }, null],
    [
      "a project to get",
      { dialogs: { getting: true }, stream: { current: teammates, source }, backend: { getProject: vi.fn() } },
      "app",
    ],
    ["the agents manager", { dialogs: { agents: { focus: null } }, backend: catalog }, "Agents"],
    ["the agents manager, without trying agents", { dialogs: { agents: { focus: null } }, backend: { ...catalog, tryAgent: undefined } }, null],
    ["a next step", { dialogs: { nextStepOf: "s1" }, backend: { nextStep: vi.fn() } }, "Next step on fix-parser"],
    ["a next step, where the program starts none", { dialogs: { nextStepOf: "s1" } }, null],
    ["a landing", { dialogs: { landing: "s1" }, backend: { landPlan: vi.fn(() => new Promise(() => undefined)) } }, "Fix the parser"],
    ["a landing, where the program makes no plan", { dialogs: { landing: "s1" }, backend: { landStream: vi.fn() } }, null],
    ["a project to get whose source is not known yet", { dialogs: { getting: true }, stream: { current: teammates }, backend: { getProject: vi.fn() } }, null],
  ] as const)("with %s shows the dialog about it", async (_, layers, heading) => {
    render(<DialogHost model={makeModel({ nav: { streams: [makeStream()] }, ...(layers as object) })} />);
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    if (heading === null) expect(screen.queryByRole("dialog")).toBeNull();
    else expect(screen.getByRole("dialog", { name: heading })).toBeTruthy();
  });

  it("folds the chosen turns, then redoes the new detour and reloads the stream", async () => {
    // Three finished turns; the fold dialog opens on the second, which folds through the last.
    const events = streamOf(21);
    const foldTurns = vi.fn(async () => "d1");
    const redoDetour = vi.fn(async () => undefined);
    const model = makeModel({
      stream: { current: makeStream() },
      content: { events },
      dialogs: { foldFrom: "t1" },
      backend: { foldTurns, redoDetour },
      actions: { redoDetour },
    });
    render(<DialogHost model={model} />);
    fireEvent.click(screen.getAllByRole("radio")[1]);
    fireEvent.click(screen.getByRole("checkbox", { name: "Then redo it cleanly" }));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Fold and redo" })));
    expect(foldTurns).toHaveBeenCalledWith("s1", ["t1", "t2"], null);
    expect(model.actions.redoDetour).toHaveBeenCalledWith("s1", "d1", true);
    expect(model.content.reloadEvents).toHaveBeenCalledWith("s1");
    expect(model.dialogs.setFoldFrom).toHaveBeenCalledWith(null);
  });

  it("opens the line and redo dialogs on a detour of the stream's events, and nothing for an unknown one", async () => {
    const fold = makeEvent("f1", "detour", null, { detail: "Use the mirror.", data: { detourId: "d1", op: "fold", turns: ["t0", "t1"], by: "ann" } });
    const events = [...streamOf(14), fold];
    const backend = { relabelDetour: vi.fn(async () => undefined), redoDetour: vi.fn(async () => undefined) };
    const layers = { stream: { current: makeStream() }, content: { events }, backend, actions: { redoDetour: backend.redoDetour } };
    const { unmount } = render(<DialogHost model={makeModel({ ...layers, dialogs: { relabelOf: "d1" } })} />);
    expect((screen.getByLabelText("What the turns showed") as HTMLTextAreaElement).value).toBe("Use the mirror.");
    unmount();
    const model = makeModel({ ...layers, dialogs: { redoOf: "d1" } });
    const second = render(<DialogHost model={model} />);
    expect(screen.getByRole("dialog", { name: "Redo cleanly" }).textContent).toContain("The 2 turns are undone");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Undo and redo" })));
    expect(model.actions.redoDetour).toHaveBeenCalledWith("s1", "d1", true);
    second.unmount();
    render(<DialogHost model={makeModel({ ...layers, dialogs: { redoOf: "d9" } })} />);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("asks a permission without a plan, and leaves one with a plan to the transcript", () => {
    const model = makeModel({ permissions: { pending: request(null) } });
    const { rerender } = render(<DialogHost model={model} />);
    fireEvent.click(screen.getByRole("button", { name: "Allow" }));
    expect(model.permissions.answer).toHaveBeenCalledWith("r1", "ok");
    rerender(<DialogHost model={makeModel({ permissions: { pending: request("# Plan") } })} />);
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it("removes the open stream, leaves it, refreshes both lists and closes", async () => {
    const removeStream = vi.fn(async () => removal);
    const model = makeModel({
      nav: { streams: [makeStream()], selected: "s1" },
      dialogs: { removing: "s1" },
      backend: { streamRemoval: async () => removal, removeStream },
    });
    render(<DialogHost model={model} />);
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Delete for good" })));
    expect(removeStream).toHaveBeenCalledWith("s1");
    expect(model.nav.leaveStream).toHaveBeenCalledWith("s1");
    expect(model.nav.refreshStreams).toHaveBeenCalled();
    expect(model.account.refreshRemote).toHaveBeenCalled();
    expect(model.dialogs.setRemoving).toHaveBeenCalledWith(null);
  });

  it("moves through the model and closes once the stream moved", async () => {
    const model = makeModel({ dialogs: { where: { stream: "s9", mode: "use" } }, backend: { startProject: vi.fn() } });
    render(<DialogHost model={model} />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Move the stream here" })));
    expect(model.start.moveStreamTo).toHaveBeenCalledWith("s9", "/work/app");
    expect(model.dialogs.setWhere).toHaveBeenCalledWith(null);
  });

  it("gets the project for the open stream and refreshes the list", async () => {
    const getProject = vi.fn(async () => ({ root: "/home/ann/app", branch: null }));
    const model = makeModel({ dialogs: { getting: true }, stream: { current: teammates, source }, backend: { getProject } });
    render(<DialogHost model={model} />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Get the project" })));
    expect(getProject).toHaveBeenCalledWith("s1", "git@example.org:team/app.git", "/home/ann/app", true, false);
    expect(model.nav.refreshStreams).toHaveBeenCalled();
  });

  it("starts the next step with the session's agent, then refreshes the list and opens the new step", async () => {
    const nextStep = vi.fn(async () => makeStream({ id: "s2", title: "Build" }));
    const agents = [
      { id: "claude", name: "Claude", source: "built-in", available: true, note: null },
      { id: "codex", name: "Codex", source: "built-in", available: true, note: null },
    ];
    const model = makeModel({
      nav: { streams: [makeStream()] },
      dialogs: { nextStepOf: "s1" },
      backend: { nextStep },
      sessions: { sessions: { s1: { agentId: "codex", agents } as never } },
    });
    render(<DialogHost model={model} />);
    fireEvent.click(screen.getByRole("button", { name: "Build" }));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Start the next step" })));
    expect(nextStep).toHaveBeenCalledWith("s1", "Build", true, "codex");
    expect(model.nav.refreshStreams).toHaveBeenCalled();
    expect(model.nav.openStream).toHaveBeenCalledWith("s2");
    expect(model.dialogs.closeNextStep).toHaveBeenCalled();
  });

  // The watcher tells of the checkout's new stream a moment later: known before
  // the step shows, that word is no change, and a stream picked meanwhile stays.
  it.each([
    ["the checkout's state as it is now", async () => ({ workspace: "/w", stream: "s2" }), { workspace: "/w", stream: "s2" }],
    ["no state when the look fails", async () => Promise.reject(new Error("gone")), null],
  ])("takes %s before it opens the next step", async (_name, workspaceState, adopted) => {
    const order: string[] = [];
    const model = makeModel({
      nav: { streams: [makeStream()], workspace: "/w" },
      dialogs: { nextStepOf: "s1" },
      backend: { nextStep: vi.fn(async () => makeStream({ id: "s2", title: "Build" })), workspaceState: vi.fn(workspaceState) },
    });
    vi.mocked(model.nav.adoptWorkspace).mockImplementation(() => void order.push("adopt"));
    vi.mocked(model.nav.openStream).mockImplementation(() => void order.push("open"));
    render(<DialogHost model={model} />);
    fireEvent.click(screen.getByRole("button", { name: "Build" }));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Start the next step" })));
    expect(model.backend.workspaceState).toHaveBeenCalledWith("/w");
    if (adopted) expect(model.nav.adoptWorkspace).toHaveBeenCalledWith(adopted, false);
    expect(order).toEqual(adopted ? ["adopt", "open"] : ["open"]);
  });

  it("lands from the dialog and reloads the list, the checkout and the stream", async () => {
    const landStream = vi.fn(async () => ({ landed: "9f8e7d6c5b", target: "main", switched: true }));
    const plan = makePlan();
    const model = makeModel({
      nav: { streams: [makeStream()] },
      dialogs: { landing: "s1" },
      backend: { landPlan: vi.fn(async () => plan), landStream },
    });
    render(<DialogHost model={model} />);
    await act(async () => undefined);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Land on main" })));
    expect(landStream).toHaveBeenCalledWith("s1", true);
    expect(model.nav.refreshStreams).toHaveBeenCalled();
    expect(model.checkout.refresh).toHaveBeenCalled();
    expect(model.content.reloadEvents).toHaveBeenCalledWith("s1");
    expect(screen.getByRole("dialog").textContent).toContain("This checkout is on main again.");
  });
});
