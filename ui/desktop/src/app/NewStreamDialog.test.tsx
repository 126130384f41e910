import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { statusView } from "../git/fixtures";
import type { StatusFileView } from "../git/types";
import type { WorkspaceState } from "../model/types";
import { SHARE_POLICY } from "../model/useNewStream";
import { makeModel, makeStream } from "../stream/page/testModel";
import { clonePrompt, firstChoice, NewStreamDialog, offeredChoices, type ChoiceInputs } from "./NewStreamDialog";

afterEach(cleanup);

const onMain: WorkspaceState = { workspace: "/work/app", branch: "main", target: "origin/main", stream: null, branchTaken: true };
const onTopic: WorkspaceState = { workspace: "/work/app", branch: "topic", target: "origin/main", stream: null, branchTaken: false };
const followed: WorkspaceState = { ...onTopic, stream: "s1", branchTaken: true };
const branches = [
  { name: "main", current: true, remote: false, upstream: "origin/main" },
  { name: "origin/main", current: false, remote: true, upstream: null },
  { name: "origin/release", current: false, remote: true, upstream: null },
];
const place = { suggested: "/code/app-2", projectsDir: "/code", remote: "git@example.com:team/app.git" };

type Layers = Parameters<typeof makeModel>[0] & object;

function open(layers: Layers = {}, state: WorkspaceState | null = onMain, files: unknown[] = []) {
  const model = makeModel({
    ...layers,
    backend: {
      pickFolder: vi.fn(async () => "/home/ada/src/"),
      startStream: vi.fn(),
      startStreamInCheckout: vi.fn(),
      startStreamInFolder: vi.fn(),
      startProject: vi.fn(),
      ...layers.backend,
    },
    nav: { wsState: state, projects: [{ id: "p1", name: "app", remote: null, streams: 1, workspaces: [] }], ...layers.nav },
    checkout: { status: statusView({ branch: state?.branch ?? null, files: files as StatusFileView[], branches }) },
    newStream: { open: true, place, ...layers.newStream },
  });
  render(<NewStreamDialog model={model} />);
  return model;
}

const mainButton = () => screen.getByRole("button", { name: /^Start stream|^Starting/ });
const field = (name: string) => screen.getByRole("textbox", { name }) as HTMLInputElement;
const type = (name: string, text: string) => fireEvent.change(field(name), { target: { value: text } });

describe("new stream choices", () => {
  const base: ChoiceInputs = { state: null, projectName: null, preset: null, initialFolder: null, inFolder: true, later: true };
  const cases: { what: string; inputs: Partial<ChoiceInputs>; offered: string[]; first: string }[] = [
    { what: "nothing open", inputs: {}, offered: ["folder", "later"], first: "later" },
    { what: "a folder to start in", inputs: { initialFolder: "/tmp/notes" }, offered: ["folder", "later"], first: "folder" },
    {
      what: "a checkout on its target",
      inputs: { state: onMain, projectName: "app" },
      offered: ["new-branch", "new-checkout", "folder", "later"],
      first: "new-branch",
    },
    {
      what: "a checkout on a free branch",
      inputs: { state: onTopic, projectName: "app" },
      offered: ["new-branch", "current-branch", "new-checkout", "folder", "later"],
      first: "current-branch",
    },
    { what: "a followed branch", inputs: { state: followed }, offered: ["new-branch", "folder", "later"], first: "new-branch" },
    { what: "a detached head", inputs: { state: { ...onTopic, branch: null } }, offered: ["new-branch", "folder", "later"], first: "new-branch" },
    {
      what: "the sharing preset, also with a folder",
      inputs: { state: onTopic, projectName: "app", preset: SHARE_POLICY, initialFolder: "/tmp" },
      offered: ["new-branch"],
      first: "new-branch",
    },
    { what: "a project without a checkout", inputs: { projectName: "app" }, offered: ["new-checkout", "folder", "later"], first: "new-checkout" },
    { what: "a backend that starts only in checkouts", inputs: { inFolder: false, later: false }, offered: [], first: "folder" },
  ];
  for (const c of cases) {
    it("with " + c.what + " offers " + (c.offered.join(", ") || "nothing") + " and selects " + c.first, () => {
      const inputs = { ...base, ...c.inputs };
      expect([offeredChoices(inputs), firstChoice(inputs)]).toEqual([c.offered, c.first]);
    });
  }

  it("offers no choice whose start the backend lacks", () => {
    open({ backend: { startStream: undefined, startStreamInCheckout: undefined } });
    expect(screen.getAllByRole("radio").map((radio) => radio.parentElement?.textContent)).toEqual(["In another folder", "Decide later"]);
  });

  it("takes the checkout's state and status that come after it opened, until the user chooses", () => {
    const model = makeModel({
      backend: { startStream: vi.fn(), startStreamInCheckout: vi.fn() },
      nav: { wsState: null, projects: [{ id: "p1", name: "app", remote: null, streams: 1, workspaces: [] }] },
      newStream: { open: true, place },
    });
    const { rerender } = render(<NewStreamDialog model={model} />);
    expect((screen.getByRole("radio", { name: "In a new checkout of app" }) as HTMLInputElement).checked).toBe(true);
    const status = statusView({ branch: "topic", branches });
    rerender(<NewStreamDialog model={{ ...model, nav: { ...model.nav, wsState: { ...onTopic, target: null } }, checkout: { ...model.checkout, status } }} />);
    expect((screen.getByRole("radio", { name: "On the checked-out branch topic" }) as HTMLInputElement).checked).toBe(true);
    expect(screen.getByRole("button", { name: "Start from" }).textContent).toContain("topic");
  });

  it("fills the folder it was opened on", () => {
    open({ newStream: { initialFolder: "/tmp/notes" }, nav: { workspace: null, project: null } }, null);
    expect([field("Folder").value, (screen.getByRole("radio", { name: "In another folder" }) as HTMLInputElement).checked]).toEqual([
      "/tmp/notes",
      true,
    ]);
  });
});

describe("new stream dialog", () => {
  it("keeps the start back until its choice is ready, and says what is missing", () => {
    const cases: { step(): void; disabled: boolean; says: string | null }[] = [
      { step: () => undefined, disabled: true, says: "Name the branch first." },
      { step: () => type("Branch name", "   "), disabled: true, says: "Name the branch first." },
      { step: () => type("Branch name", "feature-a"), disabled: false, says: null },
      { step: () => fireEvent.click(screen.getByRole("radio", { name: "In another folder" })), disabled: true, says: "Choose the folder first." },
      { step: () => type("Folder", " "), disabled: true, says: "Choose the folder first." },
      { step: () => type("Folder", "/work/other"), disabled: false, says: null },
      { step: () => fireEvent.click(screen.getByRole("radio", { name: "Decide later" })), disabled: false, says: null },
      // The suggested folder stands in for one typed.
      { step: () => fireEvent.click(screen.getByRole("radio", { name: "In a new checkout of app" })), disabled: false, says: null },
    ];
    open();
    for (const c of cases) {
      c.step();
      const says = screen.queryByText(/first\.$/)?.textContent ?? null;
      expect([(mainButton() as HTMLButtonElement).disabled, says]).toEqual([c.disabled, c.says]);
    }
  });

  it("has the program judge the branch name as it is typed, says what is wrong under the field and keeps the start back", async () => {
    const problems: Record<string, string> = {
      "my branch": "A branch name cannot hold spaces.",
      main: "main is where work lands; give the new branch a name of its own.",
      topic: "A branch named topic exists already; pick another name.",
    };
    // Each answer comes when the test lets it, so that a late one for an older name shows it is dropped.
    const waiting: { name: string; answer(): void }[] = [];
    const newBranchProblem = vi.fn(
      (_workspace: string | null, name: string) =>
        new Promise((resolve) => waiting.push({ name, answer: () => resolve({ problem: problems[name] ?? null }) })),
    );
    const answer = (name: string) => act(async () => waiting.find((w) => w.name === name)!.answer());
    open({ backend: { newBranchProblem } });
    const problem = () => document.querySelector(".field-problem")?.textContent ?? null;
    const state = () => [(mainButton() as HTMLButtonElement).disabled, problem(), field("Branch name").getAttribute("aria-invalid")];

    for (const name of ["my branch", "main", "topic"]) {
      type("Branch name", name);
      expect((mainButton() as HTMLButtonElement).disabled).toBe(true);
      await answer(name);
      expect(state()).toEqual([true, problems[name], "true"]);
      expect(screen.getByText("Give the branch another name first.")).toBeTruthy();
    }
    type("Branch name", " my-branch ");
    type("Branch name", "my-branch-2");
    await answer("my-branch-2");
    expect(state()).toEqual([false, null, "false"]);
    // The answer for a name no longer there changes nothing.
    await answer("my-branch");
    expect(state()).toEqual([false, null, "false"]);
    expect(newBranchProblem.mock.calls.map(([workspace, name]) => [workspace, name])).toContainEqual(["/work/app", "my branch"]);

    // A new checkout's branch is judged by git's rules alone, and may stay empty.
    fireEvent.click(screen.getByRole("radio", { name: "In a new checkout of app" }));
    expect((mainButton() as HTMLButtonElement).disabled).toBe(false);
    type("Branch for the new checkout", "a..b");
    problems["a..b"] = "A branch name cannot hold “..”.";
    await answer("a..b");
    expect([(mainButton() as HTMLButtonElement).disabled, problem()]).toEqual([true, "A branch name cannot hold “..”."]);
    expect(newBranchProblem).toHaveBeenLastCalledWith(null, "a..b");
  });

  it("leaves the judgement to the start when the question fails", async () => {
    open({ backend: { newBranchProblem: vi.fn(async () => Promise.reject(new Error("git: cannot run"))) } });
    type("Branch name", "feature-a");
    await act(async () => undefined);
    expect([(mainButton() as HTMLButtonElement).disabled, document.querySelector(".field-problem")]).toEqual([false, null]);
  });

  it("starts on a new branch from the target, with the title trimmed", async () => {
    const model = open();
    expect(screen.getByRole("button", { name: "Start from" }).textContent).toContain("origin/main");
    type("Branch name", " feature-a ");
    type("Title (optional; the first prompt names it otherwise)", "  Parser  ");
    await act(async () => fireEvent.click(mainButton()));
    expect(model.newStream.startStream).toHaveBeenCalledWith("Parser", "new-branch", "feature-a", "origin/main", null);
  });

  it("starts on the checked-out branch with what was typed for a new one, which the command ignores", async () => {
    const model = open({}, onTopic);
    type("Branch name", "other");
    fireEvent.click(screen.getByRole("radio", { name: "On the checked-out branch topic" }));
    await act(async () => fireEvent.click(mainButton()));
    expect(model.newStream.startStream).toHaveBeenCalledWith("", "current-branch", "other", "origin/main", null);
  });

  it("stays open and ready again when the start is refused", async () => {
    const model = open({ newStream: { startStream: vi.fn(async () => false) } }, onTopic);
    await act(async () => fireEvent.click(mainButton()));
    expect(model.newStream.startStream).toHaveBeenCalledTimes(1);
    expect([mainButton().textContent, (mainButton() as HTMLButtonElement).disabled]).toEqual(["Start stream", false]);
  });

  it("starts in a new checkout in the suggested folder or one chosen beside it, and asks the agent to clone", async () => {
    const model = open();
    fireEvent.click(screen.getByRole("radio", { name: "In a new checkout of app" }));
    expect(field("Folder for the new checkout").placeholder).toBe("/code/app-2");
    const choose = screen.getAllByRole("button", { name: "Choose…" })[0];
    await act(async () => fireEvent.click(choose));
    expect(field("Folder for the new checkout").value).toBe("/home/ada/src/app-2");
    type("Branch for the new checkout", " feature-b ");
    expect(mainButton().textContent).toBe("Start stream and check out");
    await act(async () => fireEvent.click(mainButton()));
    expect(model.newStream.startStreamInCheckout).toHaveBeenCalledWith(
      "/home/ada/src/app-2",
      "",
      "feature-b",
      "Check out git@example.com:team/app.git into /home/ada/src/app-2, with its submodules. " +
        "Then create the branch feature-b from main and switch to it. Tell me when the checkout is ready.",
    );
  });

  it("names the open checkout's folder as the address of a project without a remote", async () => {
    const model = open({ newStream: { place: { ...place, remote: null } } });
    fireEvent.click(screen.getByRole("radio", { name: "In a new checkout of app" }));
    await act(async () => fireEvent.click(mainButton()));
    expect(model.newStream.startStreamInCheckout).toHaveBeenCalledWith(
      "/code/app-2",
      "",
      "",
      "Check out /work/app into /code/app-2, with its submodules. Tell me when the checkout is ready.",
    );
  });

  it("says where checkouts go while that is looked up", () => {
    open({ newStream: { place: null } });
    fireEvent.click(screen.getByRole("radio", { name: "In a new checkout of app" }));
    expect([field("Folder for the new checkout").placeholder, (mainButton() as HTMLButtonElement).disabled]).toEqual([
      "Looking up where checkouts go…",
      true,
    ]);
  });

  it("offers to continue the branch's own stream in a next step", () => {
    const model = open(
      { backend: { nextStep: vi.fn() }, dialogs: { setNextStepOf: vi.fn() }, nav: { streams: [makeStream({ id: "s1", title: "" })] } },
      followed,
    );
    expect(screen.getByText(/has a stream/).textContent).toBe(
      "topic has a stream, “Untitled”. To give its next step, such as the build or a review, a stream of its own on the same branch: " +
        "Continue it in a new stream…",
    );
    expect(screen.queryByRole("radio", { name: /checked-out branch/ })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Continue it in a new stream…" }));
    expect(model.newStream.close).toHaveBeenCalled();
    expect(model.dialogs.setNextStepOf).toHaveBeenCalledWith("s1");
  });

  it("says the uncommitted changes move along, and warns when the branch is for one purpose", () => {
    const files = [{ path: "a" }, { path: "b" }];
    open({}, onMain, files);
    expect(screen.getByText(/uncommitted/).textContent).toBe("The 2 uncommitted changes move to the new branch with you.");
    cleanup();
    open({}, onMain, files.slice(0, 1));
    expect(screen.getByText(/uncommitted/).textContent).toBe("The 1 uncommitted change moves to the new branch with you.");
    cleanup();
    open({ newStream: { preset: SHARE_POLICY } }, onMain, files);
    expect(screen.getByText(/uncommitted/).className).toBe("warning");
    expect(screen.getByText(/uncommitted/).textContent).toBe(
      "The 2 uncommitted changes move to the new branch with you: commit or stash them first, so this branch holds only what it is for.",
    );
  });

  it("shares the policy on its preset branch with the preset's prompt", async () => {
    const model = open({ newStream: { preset: SHARE_POLICY } });
    expect([screen.getByRole("heading").textContent, screen.getAllByRole("radio").length]).toEqual([SHARE_POLICY.heading, 1]);
    await act(async () => fireEvent.click(mainButton()));
    expect(model.newStream.startStream).toHaveBeenCalledWith(SHARE_POLICY.title, "new-branch", SHARE_POLICY.branch, "origin/main", SHARE_POLICY.prompt);
  });

  it("closes on Escape, but Escape in the branch list closes only the list", () => {
    const model = open();
    fireEvent.click(screen.getByRole("button", { name: "Start from" }));
    fireEvent.keyDown(screen.getByRole("searchbox", { name: "Find: Start from" }), { key: "Escape" });
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(model.newStream.close).not.toHaveBeenCalled();
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    expect(model.newStream.close).toHaveBeenCalled();
  });
});

describe("clone prompt", () => {
  it("names the address, the folder and the branch to make from the target's own name", () => {
    const cases: [string | null, string, string | null, string][] = [
      [
        "git@host:app.git",
        "feature",
        "origin/main",
        "Check out git@host:app.git into /code/app, with its submodules. Then create the branch feature from main and switch to it. Tell me when the checkout is ready.",
      ],
      [
        null,
        " feature ",
        null,
        "Check out this project into /code/app, with its submodules. Then create the branch feature from the main branch and switch to it. Tell me when the checkout is ready.",
      ],
      ["git@host:app.git", "  ", "main", "Check out git@host:app.git into /code/app, with its submodules. Tell me when the checkout is ready."],
      [null, "x", "upstream/release/2", expect.stringContaining("Then create the branch x from release/2 and switch to it. ")],
    ];
    for (const [remote, branch, target, prompt] of cases) expect(clonePrompt(remote, "/code/app", branch, target)).toEqual(prompt);
  });
});
