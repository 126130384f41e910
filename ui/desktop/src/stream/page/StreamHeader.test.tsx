import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { AppModel } from "../../model/app";
import type { RemoteStream, StreamSummary } from "../../model/types";
import { StreamHeader } from "./StreamHeader";
import { makeModel, makeStream } from "./testModel";

afterEach(cleanup);

function renderHeader(fields: Partial<StreamSummary>, model: AppModel = makeModel()) {
  const stream = makeStream(fields);
  render(<StreamHeader model={model} stream={stream} />);
  return { model, stream, header: document.querySelector(".stream-header") as HTMLElement };
}

const remote = (fields: Partial<RemoteStream>): RemoteStream => ({
  id: "s1",
  owner: "ada",
  project: "p1",
  title: "",
  review: null,
  landed: false,
  hidden: false,
  visibility: null,
  members: [],
  updatedMs: 0,
  ...fields,
});

describe("StreamHeader", () => {
  const renaming = () => makeModel({ backend: { renameStream: vi.fn() } });

  it("shows an empty title as Untitled stream and keeps it when renamed to spaces", () => {
    const { model } = renderHeader({ title: "" }, renaming());
    const button = screen.getByRole("button", { name: "Untitled stream" });
    expect(button.querySelector("em")).toBeTruthy();

    fireEvent.click(button);
    const input = screen.getByLabelText("Stream title");
    fireEvent.change(input, { target: { value: "   " } });
    fireEvent.keyDown(input, { key: "Enter" });
    expect(model.actions.rename).not.toHaveBeenCalled();
    expect(screen.getByRole("button", { name: "Untitled stream" })).toBeTruthy();
  });

  it("renames once on Enter, and not at all on Escape", () => {
    const { model } = renderHeader({ title: "Fix the parser" }, renaming());
    fireEvent.click(screen.getByTitle("Rename"));
    let input = screen.getByLabelText("Stream title");
    fireEvent.change(input, { target: { value: "  Fix the lexer " } });
    fireEvent.keyDown(input, { key: "Enter" });
    fireEvent.blur(input);
    expect(model.actions.rename).toHaveBeenCalledTimes(1);
    expect(model.actions.rename).toHaveBeenCalledWith("Fix the lexer");

    fireEvent.click(screen.getByTitle("Rename"));
    input = screen.getByLabelText("Stream title");
    fireEvent.change(input, { target: { value: "Something else" } });
    fireEvent.keyDown(input, { key: "Escape" });
    expect(model.actions.rename).toHaveBeenCalledTimes(1);
  });

  const targets = [
    { target: "origin/main", shown: "main" },
    { target: "upstream/release/2.0", shown: "release/2.0" },
    { target: "main", shown: "main" },
  ];
  for (const { target, shown } of targets) {
    it(`shows the target ${target} as ${shown}`, () => {
      const { header } = renderHeader({ target });
      expect(header.querySelector(".chip.target")?.textContent).toBe(shown);
      expect(header.querySelector(".chip.branch")?.textContent).toBe("fix-parser");
    });
  }

  const states: { name: string; fields: Partial<StreamSummary>; layers?: Parameters<typeof makeModel>[0]; text: string; dot: string | null }[] = [
    { name: "busy", fields: { landed: true }, layers: { activity: { busy: { s1: true } } }, text: "agent working", dot: "live" },
    { name: "landed", fields: { landed: true }, text: "landed", dot: "online" },
    { name: "a teammate's", fields: { own: false }, text: "following", dot: "live" },
    { name: "open to the team", fields: {}, layers: { account: { remoteById: new Map([["s1", remote({ visibility: "team" })]]) } }, text: "open to the team", dot: "online" },
    { name: "one reviewer", fields: {}, layers: { account: { remoteById: new Map([["s1", remote({ members: ["bo"] })]]) } }, text: "1 reviewer", dot: "online" },
    { name: "two reviewers", fields: {}, layers: { account: { remoteById: new Map([["s1", remote({ members: ["bo", "cy"] })]]) } }, text: "2 reviewers", dot: "online" },
    { name: "signed in", fields: {}, layers: { account: { account: { id: "u1", handle: "ada" } } }, text: "private", dot: null },
    { name: "not signed in", fields: {}, text: "on this machine", dot: null },
  ];
  for (const { name, fields, layers, text, dot } of states) {
    it("reads the state of a stream that is " + name, () => {
      const { header } = renderHeader(fields, makeModel(layers));
      const state = header.querySelector(".stream-state") as HTMLElement;
      expect(state.textContent).toBe(text);
      expect(state.querySelector(".dot")?.className ?? null).toBe(dot && "dot " + dot);
    });
  }

  it("names the folder of a checkout its agent is to make", () => {
    const cases: [string, string][] = [
      ['{"path":"/code/app-2","branch":"feature/ui"}', "/code/app-2"],
      ['["/code/app 3",null]', "/code/app 3"],
      ["/code/plain", "/code/plain"],
    ];
    for (const [checkout, folder] of cases) {
      renderHeader({ checkout });
      expect(screen.getByTitle("Its agent makes the checkout; the stream then works in it").textContent).toBe(
        "checkout to be made in " + folder,
      );
      cleanup();
    }
  });

  it("disables More actions while the agent works, saying why", () => {
    renderHeader({}, makeModel({ activity: { busy: { s1: true } }, backend: { removeStream: vi.fn() }, dialogs: { openRemoval: vi.fn() } }));
    const menu = screen.getByRole("button", { name: "More actions" }) as HTMLButtonElement;
    expect([menu.disabled, menu.title]).toEqual([true, "More actions, such as Delete stream…, wait while the agent works: stop it or let it finish"]);
  });

  it("disables More actions while a long action runs, and shows it", () => {
    renderHeader(
      {},
      makeModel({ actions: { streamWork: "Compressing the context…" }, backend: { removeStream: vi.fn() }, dialogs: { openRemoval: vi.fn() } }),
    );
    const menu = screen.getByRole("button", { name: "More actions" }) as HTMLButtonElement;
    expect([menu.disabled, menu.title]).toEqual([true, "More actions wait until this is done: Compressing the context…"]);
    expect(screen.getByText("Compressing the context…")).toBeTruthy();
  });

  it("offers what applies in the menu and closes it before running a choice", () => {
    const continueHere = vi.fn(async () => true);
    const model = makeModel({
      nav: { workspace: "/work/other" },
      backend: { moveStream: vi.fn(), removeStream: vi.fn(), setHidden: vi.fn() },
      actions: { continueHere },
      dialogs: { openRemoval: vi.fn() },
    });
    renderHeader({}, model);
    fireEvent.click(screen.getByRole("button", { name: "More actions" }));
    const menu = screen.getByRole("menu");
    expect(within(menu).getAllByRole("menuitem").map((item) => item.textContent)).toEqual(["Continue in this checkout", "Delete stream…"]);
    expect(within(menu).getByText("Continue in this checkout").title).toBe("Move to /work/other");

    fireEvent.click(within(menu).getByText("Delete stream…"));
    expect(screen.queryByRole("menu")).toBeNull();
    expect(model.dialogs.openRemoval).toHaveBeenCalledWith("s1");
  });

  it.each([
    ["an own stream on a branch", {}, true],
    ["a teammate's stream", { own: false }, false],
    ["a stream without a branch", { branch: null }, false],
    ["a landed stream", { landed: true }, false],
    ["an earlier step", { earlier: true }, false],
  ])("offers the next step on the branch for %s", (_, fields, offered) => {
    const setNextStepOf = vi.fn();
    renderHeader(fields, makeModel({ backend: { nextStep: vi.fn(), setHidden: vi.fn() }, dialogs: { setNextStepOf } }));
    const open = screen.queryByRole("button", { name: "More actions" });
    if (open) fireEvent.click(open);
    const item = screen.queryByText("Next step on this branch…");
    expect(item !== null).toBe(offered);
    if (!item) return;
    fireEvent.click(item);
    expect(setNextStepOf).toHaveBeenCalledWith("s1");
  });

  it("offers hiding a teammate's stream and not deleting it", () => {
    renderHeader({ own: false }, makeModel({ backend: { removeStream: vi.fn(), setHidden: vi.fn() } }));
    fireEvent.click(screen.getByRole("button", { name: "More actions" }));
    expect(screen.getAllByRole("menuitem").map((item) => item.textContent)).toEqual(["Hide from the sidebar"]);
  });

  it("warns when the open checkout is on another branch and switches it", async () => {
    const gitAction = vi.fn(async () => "");
    const state = { workspace: "/work/app", branch: "fix-parser", target: null, stream: "s1" };
    const model = makeModel({
      nav: { wsState: { workspace: "/work/app", branch: null, target: null, stream: null } },
      backend: { gitAction, workspaceState: vi.fn(async () => state) },
    });
    renderHeader({}, model);
    expect(screen.getByText("checkout is on a detached HEAD ·")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Switch to fix-parser" }));
    await vi.waitFor(() => expect(model.nav.adoptWorkspace).toHaveBeenCalledWith(state, false));
    expect(gitAction).toHaveBeenCalledWith("/work/app", "switch", "fix-parser");
  });

  it.each([
    ["without a Git view, staying on the stream", {}, []],
    ["with a Git view, on its Git tab", { git: () => null }, [["git"]]],
  ])("opens the stream's own checkout %s", (_, views, tabs) => {
    const project = { id: "p1", name: "App", remote: null, streams: 1, workspaces: [{ path: "/work/other", lastUsedMs: 0, exists: true }] };
    // The Git tab reads the checkout's status.
    const model = makeModel({ nav: { projects: [project] }, views, backend: { workspaceStatus: vi.fn() } });
    renderHeader({ repo: "/work/other" }, model);
    fireEvent.click(screen.getByRole("button", { name: "Open that checkout" }));
    expect(model.nav.setWorkspace).toHaveBeenCalledWith("/work/other");
    expect(vi.mocked(model.nav.setTab).mock.calls).toEqual(tabs);
  });

  it("shows the step trail with this step and a link to the active one", () => {
    const later = makeStream({ id: "s2", title: "Build it" });
    const model = makeModel({ nav: { streams: [later] } });
    renderHeader({ earlier: true, steps: ["s1", "s2"] }, model);
    const trail = screen.getByRole("navigation", { name: "Steps" });
    expect(trail.textContent).toBe("Steps:this step›Build itactive");
    fireEvent.click(within(trail).getByRole("button", { name: "Build it" }));
    expect(model.nav.showStream).toHaveBeenCalledWith("s2");
  });
});
