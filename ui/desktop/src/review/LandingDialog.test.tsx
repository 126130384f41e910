import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { gate, intent, makePlan, makeStatus } from "./fixtures";
import { rebasePrompt, SET_UP_LANDING, type LandPlan } from "./landing";
import { LandingDialog } from "./LandingDialog";
import { REFRESH_DELAY_MS, type LandingActions } from "./useLanding";
import type { ReviewStatus } from "./status";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const every = (overrides: Partial<LandingActions> = {}): LandingActions => ({
  plan: vi.fn(async () => makePlan()),
  land: vi.fn(async () => ({ landed: "9f8e7d6c5b4a", target: "main", switched: false })),
  rebase: vi.fn(async () => []),
  handOver: vi.fn(async () => undefined),
  startLanding: vi.fn(async () => undefined),
  switchBranch: vi.fn(async () => undefined),
  resolveConflicts: vi.fn(),
  ask: vi.fn(),
  ...overrides,
});

async function open(plan: LandPlan | null, props: { status?: ReviewStatus | null; landed?: boolean; actions?: Partial<LandingActions> } = {}) {
  const actions = every({ plan: vi.fn(async () => plan ?? makePlan()), ...props.actions });
  const onClose = vi.fn();
  const view = render(
    <LandingDialog title="Notes" status={props.status ?? null} landed={props.landed ?? false} actions={actions} onClose={onClose} />,
  );
  await act(async () => undefined);
  const dialog = screen.getByRole("dialog", { name: "Notes" });
  return { actions, onClose, view, dialog, text: () => dialog.textContent!.replace(/\s+/g, " ") };
}

const buttons = (dialog: HTMLElement) => [...dialog.querySelectorAll(".actions button")].map((button) => button.textContent);

describe("the landing dialog's views", () => {
  it.each([
    [
      "a local fast-forward",
      makePlan(),
      [
        "2 commits from notes go onto main as a fast-forward: main then points at 9f8e7d6, exactly the commit that was reviewed and checked.",
        "This repository has no remote, so the stream lands on your local main and nothing is pushed.",
      ],
      ["Cancel", "Land on main"],
    ],
    [
      "a remote target moving a submodule",
      makePlan({ local: false, target: "origin/main", remote: "origin", submodules: [{ path: "vendor/lib", commit: "c", target: "main", state: "fast_forward", commits: 2, pushed: false }] }),
      ["go onto origin/main as a fast-forward", "First, each submodule's own target moves forward to what the branch records:", "vendor/lib: main gets 2 commits"],
      ["Cancel", "Land on main"],
    ],
    [
      "a target with one new commit",
      makePlan({ behind: 1, local: false }),
      ["main has 1 new commit since notes left it. Landing is a fast-forward, so the branch is rebased onto it first."],
      ["Cancel", "Only rebase", "Rebase and land"],
    ],
    [
      "a target with two new commits and a submodule to rebase",
      makePlan({ behind: 2, submodules: [{ path: "vendor/lib", commit: "c", target: "main", state: "rebase", commits: 1, pushed: false }] }),
      ["main has 2 new commits since notes left it.", "vendor/lib has new commits on its own target. Their branches are rebased onto them, and notes records the rebased commits."],
      ["Cancel", "Only rebase", "Rebase and land"],
    ],
    [
      "a plan still waiting",
      makePlan({ ready: false, blockers: ["1 approval", "The branch has commits the review has not seen yet."] }),
      [
        "Not ready to land yet. It is waiting for:1 approvalThe branch has commits the review has not seen yet.",
        "Land when ready hands it over: as soon as nothing is missing, its 2 commits go onto your local main as a fast-forward.",
        "Switch this checkout to main afterwards, when it has nothing uncommitted",
      ],
      ["Close", "Land when ready"],
    ],
    [
      "an unreviewed plan",
      makePlan({ ready: false, unreviewed: true, blockers: ["The policy asks for no approvals and names no landing skill, so nothing says it may land."] }),
      ["The policy asks for no approvals"],
      ["Close", "Set up landing with the agent"],
    ],
    ["a branch with no commits", makePlan({ ready: false, commits: 0, blockers: ["notes has nothing that main does not have."] }), ["notes has nothing that main does not have."], ["Close"]],
    [
      "a project that lands by its agent",
      makePlan({ byAgent: true, skill: "land-mr", submodules: [{ path: "vendor/lib", commit: "c", target: "main", state: "fast_forward", commits: 1, pushed: false }] }),
      [
        "This project lands through the land-mr skill: the stream's agent follows it, for example opening the pull requests, waiting for their reviews and the build, and merging them. The submodule branches land with it: vendor/lib.",
        "The agent reports back",
      ],
      ["Close", "Start landing"],
    ],
  ])("%s", async (_, plan, texts, labels) => {
    const { dialog, text } = await open(plan);
    for (const shown of texts) expect(text()).toContain(shown);
    expect(buttons(dialog)).toEqual(labels);
    expect(text()).toContain("Land");
  });

  it("tells the author of a stream waiting for its approval which key asks for it and how to land alone", async () => {
    const status = makeStatus({ head: { ...makeStatus().head!, hasPolicy: false } });
    const { dialog } = await open(makePlan({ ready: false, local: false, target: "origin/main", blockers: ["1 approval: none yet"] }), { status });
    expect(dialog.querySelector(".policy-advice")?.textContent).toBe(
      "origin/main has no .quorvell/policy.toml, so the default policy asks for 1 approval (approvals under [review], 1 unless the file sets it). Your own approval does not count: ask a teammate to review it, or, to land alone, commit a .quorvell/policy.toml with approvals = 0 under [review] to origin/main, with a [land] section naming the skill or instructions the stream's agent lands it by: on a remote target nothing else says it may land.",
    );
  });

  it.each([
    ["landing itself", { land: undefined }, makePlan(), ["Cancel"]],
    ["rebasing", { rebase: undefined }, makePlan({ behind: 1 }), ["Cancel", "Rebase and land"]],
    ["land when ready", { handOver: undefined }, makePlan({ behind: 1 }), ["Cancel", "Rebase onto main"]],
    ["land when ready, on a plan that waits", { handOver: undefined }, makePlan({ ready: false, blockers: ["1 approval"] }), ["Close"]],
    ["starting the agent", { startLanding: undefined }, makePlan({ byAgent: true }), ["Close"]],
  ])("offers nothing for %s where the program does not serve it", async (_, missing, plan, labels) => {
    const { dialog, text } = await open(plan, { actions: missing });
    expect(buttons(dialog)).toEqual(labels);
    expect(text()).not.toContain("Land when ready hands it over");
  });
});

describe("the landing dialog's actions", () => {
  it("lands, switching the checkout when it may, and says where the target is", async () => {
    const { dialog, actions, text } = await open(makePlan());
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Land on main" })));
    expect(actions.land).toHaveBeenCalledWith(true);
    expect(text()).toContain("Landed. main is at 9f8e7d6, the commit that was reviewed.");
    expect(buttons(dialog)).toEqual(["Done"]);
  });

  it("on a dirty checkout clears and holds the switch box, and lands without switching", async () => {
    const { actions, text } = await open(makePlan({ dirty: true }));
    const box = screen.getByLabelText("Switch this checkout to main afterwards") as HTMLInputElement;
    expect([box.checked, box.disabled]).toEqual([false, true]);
    expect(text()).toContain("Uncommitted changes in the checkout stay there and do not land.");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Land on main" })));
    expect(actions.land).toHaveBeenCalledWith(false);
  });

  it("shows a refused landing in the dialog and keeps its view", async () => {
    const refusal = "origin refused the push, so nothing landed. Its main may be protected against direct pushes; then land through your git server. What it said: main is frozen";
    const { text } = await open(makePlan({ local: false }), { actions: { land: vi.fn(async () => Promise.reject(new Error(refusal))) } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Land on main" })));
    expect(screen.getByRole("alert").textContent).toBe(refusal);
    expect(text()).toContain("as a fast-forward");
  });

  it("keeps the rebase view with the conflicts, and hands them to the agent", async () => {
    const { actions, onClose, text } = await open(makePlan({ behind: 1 }), { actions: { rebase: vi.fn(async () => ["notes.txt"]) } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Only rebase" })));
    expect(text()).toContain("The rebase stopped on conflicts in notes.txt; the checkout is as it was.");
    fireEvent.click(screen.getByRole("button", { name: "Ask the agent to rebase and resolve them" }));
    expect(actions.resolveConflicts).toHaveBeenCalledWith(["notes.txt"]);
    expect(onClose).toHaveBeenCalled();
  });

  it("reads the plan again after a clean rebase", async () => {
    const plan = vi.fn().mockResolvedValueOnce(makePlan({ behind: 1 })).mockResolvedValue(makePlan());
    await open(null, { actions: { plan, handOver: undefined } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Rebase onto main" })));
    expect(plan).toHaveBeenCalledTimes(2);
    expect(screen.getByRole("button", { name: "Land on main" })).toBeTruthy();
  });

  it.each([
    ["off the branch", { onBranch: false }, "The checkout is on another branch."],
    ["dirty", { dirty: true }, "Commit or put aside the uncommitted changes in the checkout first; Rebase and land waits for that."],
  ])("holds the rebase back %s", async (_, fields, warning) => {
    const { text } = await open(makePlan({ behind: 1, ...fields }));
    expect(text()).toContain(warning);
    expect(screen.getByRole("button", { name: "Only rebase" }).hasAttribute("disabled")).toBe(true);
  });

  it("switches to the branch from the rebase view and reads the plan again", async () => {
    const { actions } = await open(makePlan({ behind: 1, onBranch: false }));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Switch to notes" })));
    expect(actions.switchBranch).toHaveBeenCalledWith("notes");
    expect(actions.plan).toHaveBeenCalledTimes(2);
  });

  it("hands a waiting plan over and shows the waiting view until the status carries the wish", async () => {
    const { actions, text, view } = await open(makePlan({ ready: false, blockers: ["1 approval"] }));
    fireEvent.click(screen.getByLabelText("Switch this checkout to main afterwards, when it has nothing uncommitted"));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Land when ready" })));
    expect(actions.handOver).toHaveBeenCalledWith(true, false);
    expect(text()).toContain("It lands on main by itself once ready.");
    expect(text()).toContain("Handing it over… You can close this");
    view.rerender(
      <LandingDialog title="Notes" status={makeStatus({ landIntent: intent({ target: "main" }) })} landed={false} actions={actions} onClose={vi.fn()} />,
    );
    expect(text()).not.toContain("Handing it over…");
    expect(text()).toContain("Still waiting for:1 approval");
    // Stopped from elsewhere: the wish is gone and so is the waiting view.
    view.rerender(<LandingDialog title="Notes" status={makeStatus()} landed={false} actions={actions} onClose={vi.fn()} />);
    expect(text()).toContain("Not ready to land yet.");
  });

  it("hands a stream that lands by its agent over without a switch", async () => {
    const { actions } = await open(makePlan({ ready: false, byAgent: true, blockers: ["1 approval"] }));
    expect(screen.queryByLabelText(/Switch this checkout/)).toBeNull();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Land when ready" })));
    expect(actions.handOver).toHaveBeenCalledWith(true, false);
  });

  it("asks the agent to set up landing for an unreviewed plan", async () => {
    const { actions, onClose } = await open(makePlan({ ready: false, unreviewed: true, blockers: ["x"] }));
    fireEvent.click(screen.getByRole("button", { name: "Set up landing with the agent" }));
    expect(actions.ask).toHaveBeenCalledWith(SET_UP_LANDING);
    expect(onClose).toHaveBeenCalled();
  });

  it("starts the agent's landing and reads the plan again", async () => {
    const { actions } = await open(makePlan({ byAgent: true }));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Start landing" })));
    expect(actions.startLanding).toHaveBeenCalled();
    expect(actions.plan).toHaveBeenCalledTimes(2);
  });

  it("offers Try again when the first plan fails", async () => {
    const plan = vi.fn().mockRejectedValueOnce(new Error("Error: the stream has no checkout")).mockResolvedValue(makePlan());
    const { dialog } = await open(null, { actions: { plan } });
    expect(screen.getByRole("alert").textContent).toBe("the stream has no checkout");
    expect(buttons(dialog)).toEqual(["Try again", "Close"]);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Try again" })));
    expect(buttons(dialog)).toEqual(["Cancel", "Land on main"]);
  });
});

describe("the landing dialog's waiting view", () => {
  const stuck = (reason: string) => makeStatus({ landIntent: intent({ state: "stuck", reason }) });

  it("offers to ask the agent for a rebase that conflicts, with the intent's whole target", async () => {
    const reason = "Rebasing onto origin/main conflicts in notes.txt: ask the agent to rebase and resolve them.";
    const { actions, text } = await open(makePlan({ local: false }), { status: stuck(reason) });
    expect(text()).toContain(`It waits for you. ${reason}`);
    fireEvent.click(screen.getByRole("button", { name: "Ask the agent to rebase and resolve them" }));
    expect(actions.ask).toHaveBeenCalledWith(rebasePrompt("origin/main"));
    expect(rebasePrompt("origin/main")).toMatch(/^Rebase the branch onto origin\/main and resolve the conflicts/);
  });

  it("offers no agent for another stuck reason, and stops waiting with the switch off", async () => {
    const { actions, text } = await open(makePlan({ ready: false, blockers: ["1 approval"] }), { status: stuck("Not ready.") });
    expect(screen.queryByRole("button", { name: "Ask the agent to rebase and resolve them" })).toBeNull();
    expect(text()).toContain("Still waiting for:1 approval");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Stop waiting" })));
    expect(actions.handOver).toHaveBeenCalledWith(false, false);
  });

  it("says nothing is missing once the plan is ready", async () => {
    const { text } = await open(makePlan(), { status: makeStatus({ landIntent: intent({ note: "cannot reach origin: gone; it tries again in 1 min" }) }) });
    expect(text()).toContain("When nothing is missing, its 2 commits go onto your local main as a fast-forward.");
    expect(text()).toContain("Nothing is missing: it goes ahead in a moment.");
    expect(text()).toContain("cannot reach origin: gone; it tries again in 1 min");
  });

  it("opens a stream the list marks landed on the short message", async () => {
    const { dialog, text } = await open(makePlan(), { landed: true });
    expect(text()).toContain("Landed. The stream shows it landed and is open to the whole team.");
    expect(buttons(dialog)).toEqual(["Done"]);
  });
});

describe("the landing dialog's quiet refresh", () => {
  it("reads the plan again 400 ms after the status changes, the wait restarting on a further change, and shows no failure", async () => {
    vi.useFakeTimers();
    const plan = vi.fn(async () => makePlan({ ready: false, blockers: ["1 approval"] }));
    const actions = every({ plan });
    const status = (state: string) => makeStatus({ gates: [gate("approvals", state, "1 approval")] });
    const view = render(<LandingDialog title="Notes" status={status("waiting")} landed={false} actions={actions} onClose={vi.fn()} />);
    await act(async () => undefined);
    expect(plan).toHaveBeenCalledTimes(1);

    view.rerender(<LandingDialog title="Notes" status={status("fail")} landed={false} actions={actions} onClose={vi.fn()} />);
    await act(async () => vi.advanceTimersByTime(REFRESH_DELAY_MS - 100));
    view.rerender(<LandingDialog title="Notes" status={status("pass")} landed={false} actions={actions} onClose={vi.fn()} />);
    await act(async () => vi.advanceTimersByTime(REFRESH_DELAY_MS - 100));
    expect(plan).toHaveBeenCalledTimes(1);
    plan.mockRejectedValueOnce(new Error("cannot reach origin: gone"));
    await act(async () => vi.advanceTimersByTime(100));
    expect(plan).toHaveBeenCalledTimes(2);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByText("1 approval")).toBeTruthy();
  });

  it("follows the checkout: a file put aside takes the warning away, and one put back brings it again", async () => {
    vi.useFakeTimers();
    const plan = vi.fn(async () => makePlan({ behind: 1, dirty: true }));
    const actions = every({ plan });
    const dialog = (checkout: string) => (
      <LandingDialog title="Notes" status={makeStatus()} landed={false} checkout={checkout} actions={actions} onClose={vi.fn()} />
    );
    const view = render(dialog("with-scratch"));
    await act(async () => undefined);
    const warned = () => screen.queryByText(/Commit or put aside the uncommitted changes/) !== null;
    expect(warned()).toBe(true);

    plan.mockImplementation(async () => makePlan({ behind: 1, dirty: false }));
    view.rerender(dialog("without-scratch"));
    await act(async () => vi.advanceTimersByTime(REFRESH_DELAY_MS));
    expect(warned()).toBe(false);

    plan.mockImplementation(async () => makePlan({ behind: 1, dirty: true }));
    view.rerender(dialog("with-scratch"));
    await act(async () => vi.advanceTimersByTime(REFRESH_DELAY_MS));
    expect(warned()).toBe(true);
    expect(plan).toHaveBeenCalledTimes(3);
  });
});
