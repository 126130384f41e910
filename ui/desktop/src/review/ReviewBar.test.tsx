import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { StreamSummary } from "../model/types";
import { makeModel, makeStream } from "../stream/page/testModel";
import { check, gate, intent, makeStatus, review } from "./fixtures";
import { ReviewBar } from "./ReviewBar";
import type { ReviewStatus } from "./status";

afterEach(cleanup);

function renderBar(status: Partial<ReviewStatus> | null, fields: Partial<StreamSummary> = {}, layers: Parameters<typeof makeModel>[0] = {}) {
  const model = makeModel({
    ...layers,
    content: { review: status && (makeStatus(status) as unknown as Record<string, unknown>), ...layers.content },
    account: { me: "bo", ...layers.account },
  });
  const stream = makeStream({ own: false, ...fields });
  const view = render(<ReviewBar model={model} stream={stream} />);
  return { model, stream, view, bar: () => document.querySelector(".review-bar") as HTMLElement | null };
}

const reviewing = (reviewStream = vi.fn(async () => true)) => ({ backend: { review: vi.fn() }, actions: { reviewStream } });

describe("ReviewBar", () => {
  it.each([
    ["no status", null, {}],
    ["no branch", {}, { branch: null }],
    ["landed", {}, { landed: true }],
    ["an earlier step", {}, { earlier: true }],
    ["a branch that is gone", {}, { branchGone: true }],
  ])("is not shown for %s", (_, status, fields) => {
    const { bar } = renderBar(status, fields);
    expect(bar()).toBeNull();
  });

  it("approves through the verdict action and shows its label while it runs", async () => {
    let finish!: (ok: boolean) => void;
    const reviewStream = vi.fn(() => new Promise<boolean>((resolve) => (finish = resolve)));
    renderBar({}, {}, reviewing(reviewStream));
    fireEvent.click(screen.getByRole("button", { name: "Approve" }));
    expect(reviewStream).toHaveBeenCalledWith("approve", null);
    expect(screen.getByRole("button", { name: "Approving…" }).hasAttribute("disabled")).toBe(true);
    expect(screen.getByRole("button", { name: "Request changes…" }).hasAttribute("disabled")).toBe(true);
    await act(async () => finish(true));
    expect(screen.getByRole("button", { name: "Approve" }).hasAttribute("disabled")).toBe(false);
  });

  it("holds Approve back while the agent works", () => {
    renderBar({}, {}, { ...reviewing(), activity: { busy: { s1: true } } });
    const approve = screen.getByRole("button", { name: "Approve" });
    expect(approve.hasAttribute("disabled")).toBe(true);
    expect(approve.getAttribute("title")).toBe("The agent is still working on it");
  });

  it("sends a trimmed request for changes, keeps the form when it fails and closes it when it works", async () => {
    const reviewStream = vi.fn(async () => false);
    renderBar({}, {}, reviewing(reviewStream));
    fireEvent.click(screen.getByRole("button", { name: "Request changes…" }));
    const send = screen.getByRole("button", { name: "Request changes" });
    const note = screen.getByLabelText("What should change?");
    fireEvent.change(note, { target: { value: "   " } });
    expect(send.hasAttribute("disabled")).toBe(true);

    fireEvent.change(note, { target: { value: "  Keep the old name.  " } });
    await act(async () => fireEvent.click(send));
    expect(reviewStream).toHaveBeenLastCalledWith("request_changes", "Keep the old name.");
    expect((screen.getByLabelText("What should change?") as HTMLTextAreaElement).value).toBe("  Keep the old name.  ");

    reviewStream.mockResolvedValue(true);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Request changes" })));
    expect(screen.queryByLabelText("What should change?")).toBeNull();
  });

  it("offers Withdraw on a current approval and the verdicts again on an earlier one", () => {
    const { view, model } = renderBar({ reviews: [review()] }, {}, reviewing());
    expect(screen.getByText("you approved")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Withdraw" }));
    expect(model.actions.reviewStream).toHaveBeenCalledWith("revoke", null);
    view.unmount();

    const { model: later } = renderBar({ reviews: [review({ current: false })] }, {}, reviewing());
    expect(screen.queryByText("you approved")).toBeNull();
    expect(screen.getByRole("button", { name: "Approve" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Changed since your review" }));
    expect(later.changes.showChanges).toHaveBeenCalledWith("s1", "since-review", null);
  });

  it("gives the author no verdict buttons, and What lands opens the branch's changes", () => {
    const { model } = renderBar({}, { own: true }, { ...reviewing(), account: { me: "ada" } });
    expect(screen.queryByRole("button", { name: "Approve" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "What lands" }));
    expect(model.changes.showChanges).toHaveBeenCalledWith("s1", "branch", null);
  });

  it("shows the checklist's gates, reviews and checks, and runs a check from its gate as busy", async () => {
    const runCheck = vi.fn(async () => null);
    const status = {
      gates: [gate("check:tests", "fail", "tests pass", "2 failed"), gate("comments", "waiting", "comments resolved", "1 open")],
      checks: [check({ state: "fail", summary: "2 failed", url: "https://ci.example/1" })],
      reviews: [review({ by: "cy", verdict: "request_changes", note: "Rename it.", current: false })],
    };
    const { model } = renderBar(status, { own: true }, { backend: { runCheck, openUrl: vi.fn() }, account: { me: "ada" } });
    expect(screen.getByText("✕ tests pass").getAttribute("title")).toBe("2 failed");
    expect(screen.getByText("blocked")).toBeTruthy();
    fireEvent.click(screen.getByTitle("Show the checklist"));

    const gates = document.querySelector(".gates") as HTMLElement;
    expect(gates.textContent).toContain("comments resolved");
    await act(async () => fireEvent.click(within(gates).getByRole("button", { name: "Run again" })));
    expect(model.activity.markBusy).toHaveBeenCalledWith("s1", true);
    expect(runCheck).toHaveBeenCalledWith("s1", "tests");
    expect(model.activity.markBusy).not.toHaveBeenCalledWith("s1", false);

    const reviews = document.querySelector(".reviews") as HTMLElement;
    expect(reviews.textContent).toContain("cy requested changes");
    expect(reviews.textContent).toContain("earlier version");
    expect(reviews.textContent).toContain("Rename it.");
    fireEvent.click(screen.getByRole("button", { name: "Open the build" }));
    expect(model.backend.openUrl).toHaveBeenCalledWith("https://ci.example/1");
  });

  it("takes the busy mark back when the check does not start", async () => {
    const runCheck = vi.fn(async () => Promise.reject(new Error("the agent is already working on this stream")));
    const { model } = renderBar({ checks: [check()] }, { own: true }, { backend: { runCheck }, account: { me: "ada" } });
    fireEvent.click(screen.getByTitle("Show the checklist"));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Run now" })));
    expect(model.activity.markBusy).toHaveBeenLastCalledWith("s1", false);
  });

  it("folds the checklist away on a press outside and on Escape, not on a press in a dialog", () => {
    renderBar({});
    const dialog = document.body.appendChild(document.createElement("div"));
    dialog.className = "dialog";
    fireEvent.click(screen.getByTitle("Show the checklist"));
    fireEvent.mouseDown(dialog);
    expect(screen.getByText("Gates")).toBeTruthy();
    dialog.remove();
    fireEvent.mouseDown(document.body);
    expect(screen.queryByText("Gates")).toBeNull();

    fireEvent.click(screen.getByTitle("Show the checklist"));
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByText("Gates")).toBeNull();
  });

  describe("the author's own policy", () => {
    const folder = "/home/ada/.local/share/quorvell/projects/demo-5f1e2d3c";
    const personal = (ignored: boolean) => ({ folder, exists: true, skills: ["lint"], ignored });
    const open = () => fireEvent.click(screen.getByTitle("Show the checklist"));

    it("copies the folder's path while it counts", async () => {
      const writeText = vi.fn(async () => undefined);
      Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
      const head = { ...makeStatus().head!, personalPolicy: true };
      renderBar({ head }, { own: true }, { content: { personal: personal(false) }, account: { me: "ada" } });
      open();
      await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy the path" })));
      expect(writeText).toHaveBeenCalledWith(folder);
      expect(screen.getByRole("button", { name: "Path copied" })).toBeTruthy();
    });

    it("offers to remove it once the target's policy counts instead, and asks first", async () => {
      const removePersonalPolicy = vi.fn(async () => null);
      const { model, stream } = renderBar({}, { own: true }, {
        content: { personal: personal(true) },
        backend: { removePersonalPolicy },
        account: { me: "ada" },
      });
      open();
      fireEvent.click(screen.getByRole("button", { name: "Remove yours" }));
      fireEvent.click(screen.getByRole("button", { name: "Keep them" }));
      expect(removePersonalPolicy).not.toHaveBeenCalled();
      fireEvent.click(screen.getByRole("button", { name: "Remove yours" }));
      await act(async () => fireEvent.click(screen.getByRole("button", { name: "Remove" })));
      expect(removePersonalPolicy).toHaveBeenCalledWith(stream.id);
      expect(model.content.reloadEvents).toHaveBeenCalledWith(stream.id);
    });

    it.each([
      ["not the author's stream", false, personal(true)],
      ["no such folder on this computer", true, null],
    ])("offers no removal for %s", (_, own, view) => {
      renderBar({}, { own }, { content: { personal: view }, backend: { removePersonalPolicy: vi.fn() } });
      open();
      expect(screen.queryByRole("button", { name: "Remove yours" })).toBeNull();
    });
  });

  describe("the author's landing controls", () => {
    const author = (openLanding: ((stream: string) => void) | null = vi.fn(), backend: object = {}) => ({
      dialogs: openLanding ? { openLanding } : {},
      backend,
      account: { me: "ada" },
    });
    const shown = () => [...document.querySelectorAll(".review-actions button")].map((b) => [b.textContent, b.className, b.getAttribute("title")]);

    it.each([
      ["ready", { ready: true, gates: [gate("approvals", "pass", "1 approval")] }, [["Land on main", "primary", "Put the branch on main"]]],
      ["waiting for gates", { gates: [gate("approvals", "waiting", "1 approval"), gate("check:tests", "fail", "tests pass")] }, [["Land on main…", "", "Waiting for: tests pass, 1 approval"]]],
      [
        "handed over to land when ready",
        { ready: true, landIntent: intent() },
        [
          ["Stop waiting", "link", "It no longer lands by itself"],
          ["Land on main…", "", "It lands by itself once ready; see what it waits for"],
        ],
      ],
      ["a target on a remote", { ready: true, head: { ...makeStatus().head!, target: "origin/release" } }, [["Land on release", "primary", "Put the branch on release"]]],
      ["a project that lands through the queue", { ready: true, usesQueue: true }, []],
    ])("%s", (_, status, controls) => {
      renderBar(status, { own: true }, author(vi.fn(), { landWhenReady: vi.fn() }));
      expect(shown().filter(([label]) => label !== "What lands").map(([l, c, t]) => [l, c ?? "", t])).toEqual(controls);
    });

    it("opens the landing dialog for the stream", () => {
      const openLanding = vi.fn();
      renderBar({ ready: true }, { own: true }, author(openLanding));
      fireEvent.click(screen.getByRole("button", { name: "Land on main" }));
      expect(openLanding).toHaveBeenCalledWith("s1");
    });

    it.each([
      ["the dialog is not offered", { own: true }, author(null), /^Land on main/],
      ["the stream is someone else's", { own: false }, author(vi.fn(), { landWhenReady: vi.fn() }), /^(Land on main|Stop waiting)/],
      ["land when ready is not served", { own: true }, author(vi.fn(), {}), /^Stop waiting/],
    ])("shows no control where %s", (_, fields, layers, label) => {
      renderBar({ ready: true, landIntent: intent() }, fields, layers);
      expect(screen.queryByRole("button", { name: label })).toBeNull();
    });

    it("stops waiting with the wish's own switch, then reloads the stream and the list", async () => {
      let finish!: () => void;
      const landWhenReady = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
      const { model } = renderBar({ landIntent: intent({ switchAfter: true }) }, { own: true }, author(vi.fn(), { landWhenReady }));
      fireEvent.click(screen.getByRole("button", { name: "Stop waiting" }));
      expect(landWhenReady).toHaveBeenCalledWith("s1", false, true);
      expect(screen.getByRole("button", { name: "Stopping…" }).hasAttribute("disabled")).toBe(true);
      await act(async () => finish());
      expect(model.content.reloadEvents).toHaveBeenCalledWith("s1");
      expect(model.nav.refreshStreams).toHaveBeenCalled();
      expect(screen.getByRole("button", { name: "Stop waiting" })).toBeTruthy();
    });

    it.each([
      ["a stuck wish tells the author", { state: "stuck", reason: "Rebasing onto origin/main conflicts in notes.txt: ask the agent to rebase and resolve them." }, true, "Waits for you: Rebasing onto origin/main conflicts in notes.txt: ask the agent to rebase and resolve them."],
      ["a stuck wish tells a teammate", { state: "stuck", reason: "Not ready." }, false, "Waits for ada: Not ready."],
      ["the author sees the note", { note: "cannot reach origin: gone; it tries again in 1 min" }, true, "cannot reach origin: gone; it tries again in 1 min"],
      ["a teammate sees whose app lands it", {}, false, "ada's app lands it once ready."],
    ])("the land-intent line: %s", (_, fields, own, line) => {
      renderBar({ landIntent: intent(fields) }, { own });
      expect(document.querySelector(".land-intent")?.textContent).toBe(line);
    });
  });
});
