import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { makeGuard } from "../model/frame";
import type { StreamSummary } from "../model/types";
import { makeModel, makeStream } from "../stream/page/testModel";
import { check, gate, intent, makePlan, makeStatus, queued, review } from "./fixtures";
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

    // The gates all pass; the landing plan has the last word on whether it may land.
    const passing = { ready: true, gates: [gate("approvals", "pass", "No approvals needed")], approvalsNeeded: 0 };
    const nobody =
      "The policy asks for no approvals and names no landing skill, so nothing says it may land. In .quorvell/policy.toml on origin/main, add a [land] section with the skill or instructions the stream's agent lands it by, or set approvals under [review] to 1 or more so that a teammate's approval lets it land.";
    it.each<[string, () => Promise<unknown>, string | null, string[][]]>([
      ["a plan with blockers", async () => makePlan({ ready: false, unreviewed: true, local: false, blockers: [nobody] }), null, [["✕ The policy asks for no approvals and names no landing skill, so nothing says it may land.", nobody]]],
      ["a plan that cannot be read", async () => Promise.reject(new Error("cannot reach origin: gone")), null, [["✕ cannot reach origin: gone", "cannot reach origin: gone"]]],
      ["a ready plan", async () => makePlan({ local: false }), "ready to land", []],
    ])("goes by the landing plan for %s", async (_, landPlan, badge, pills) => {
      const plan = vi.fn(landPlan);
      renderBar(passing, { own: true }, author(vi.fn(), { landPlan: plan }));
      expect(document.querySelector(".review-line .badge")).toBeNull();
      await act(async () => undefined);
      expect(plan).toHaveBeenCalledWith("s1");
      expect(document.querySelector(".review-line .badge")?.textContent ?? null).toBe(badge);
      expect([...document.querySelectorAll(".review-line .pill")].map((pill) => [pill.textContent, pill.getAttribute("title")])).toEqual(pills);
      const land = screen.getByRole("button", { name: /^Land on main/ });
      expect([land.textContent, land.className]).toEqual(badge ? ["Land on main", "primary"] : ["Land on main…", ""]);
    });

    it("asks for no plan while a gate is still open, and names the policy's key and what the author can do", () => {
      const landPlan = vi.fn();
      renderBar({ head: { ...makeStatus().head!, hasPolicy: false } }, { own: true }, author(vi.fn(), { landPlan }));
      fireEvent.click(screen.getByTitle("Show the checklist"));
      expect(landPlan).not.toHaveBeenCalled();
      expect(document.querySelector(".head-line")?.textContent).toContain("· default policy: no .quorvell/policy.toml on origin/main");
      expect(document.querySelector(".policy-advice")?.textContent).toContain("so the default policy asks for 1 approval (approvals under [review]");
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

  describe("the merge queue", () => {
    const account = { me: "ada", account: { id: "u-ada", handle: "ada" } };
    const served = () => ({ enqueueStream: vi.fn(), leaveQueue: vi.fn(), landWhenReady: vi.fn() });
    const author = (backend: object = served(), fields: object = {}) => ({ backend, account: { ...account, ...fields } });
    const shown = () =>
      [...document.querySelectorAll(".review-actions button")]
        .filter((b) => b.textContent !== "What lands")
        .map((b) => [b.textContent, b.className, b.getAttribute("title"), b.hasAttribute("disabled")]);
    const waiting = [gate("approvals", "waiting", "1 approval"), gate("check:tests", "fail", "tests pass")];
    const { enqueueStream: _e, ...noEnqueue } = served();
    const { landWhenReady: _w, ...noWhenReady } = served();

    it.each([
      ["ready", { ready: true, usesQueue: true, gates: [] }, author(), [["Add to queue for main", "primary", "Queue it to land on main: this app builds and lands it", false]]],
      [
        "ready, on a target of a remote",
        { ready: true, usesQueue: true, gates: [], head: { ...makeStatus().head!, target: "origin/release" } },
        author(),
        [["Add to queue for release", "primary", "Queue it to land on release: this app builds and lands it", false]],
      ],
      [
        "waiting for gates",
        { usesQueue: true, gates: waiting },
        author(),
        [["Queue when ready", "", "It joins the queue by itself once nothing is missing. Waiting for: tests pass, 1 approval", false]],
      ],
      [
        "waiting for gates where the page cannot set land when ready",
        { usesQueue: true, gates: waiting },
        author(noWhenReady),
        [["Add to queue…", "", "It joins the queue by itself once nothing is missing. Waiting for: tests pass, 1 approval", false]],
      ],
      [
        "signed out",
        { ready: true, usesQueue: true, gates: [] },
        author(served(), { account: null }),
        [["Add to queue for main", "primary", "Sign in to the team server first: the queue lives there", true]],
      ],
      ["in the queue", { usesQueue: true, queue: queued("waiting") }, author(), [["Leave the queue", "", null, false]]],
      ["in the queue with a wish to land when ready", { usesQueue: true, queue: queued("building"), landIntent: intent({ queue: true }) }, author(), [["Leave the queue", "", null, false]]],
      ["waiting to join the queue", { usesQueue: true, landIntent: intent({ queue: true }) }, author(), [["Stop waiting", "link", "It no longer joins the queue by itself", false]]],
      ["ready where joining is not served", { ready: true, usesQueue: true, gates: [] }, author(noEnqueue), []],
      ["in the queue where leaving is not served", { usesQueue: true, queue: queued("waiting") }, author({}), []],
      ["no head", { ready: true, usesQueue: true, gates: [], head: null }, author(), []],
    ])("the author's control: %s", (_, status, layers, controls) => {
      renderBar(status, { own: true }, layers);
      expect(shown().map(([l, c, t, d]) => [l, c ?? "", t, d])).toEqual(controls);
    });

    it("offers a teammate no queue control", () => {
      renderBar({ ready: true, usesQueue: true, gates: [] }, { own: false }, author());
      expect(screen.queryByRole("button", { name: /queue/i })).toBeNull();
      expect(screen.getByText("ready · ada queues it")).toBeTruthy();
    });

    it("joins the queue, shows its answer as the listing and reloads the stream", async () => {
      let finish!: (listing: unknown) => void;
      const listing = { entries: [{ stream: "s1", title: "Fix the parser", ownerHandle: "ada", state: "waiting", worker: null }] };
      const enqueueStream = vi.fn(() => new Promise((resolve) => (finish = resolve)));
      const { model } = renderBar({ ready: true, usesQueue: true, gates: [] }, { own: true }, author({ ...served(), enqueueStream }));
      fireEvent.click(screen.getByRole("button", { name: "Add to queue for main" }));
      expect(enqueueStream).toHaveBeenCalledWith("s1");
      expect(screen.getByRole("button", { name: "Queueing…" }).hasAttribute("disabled")).toBe(true);
      await act(async () => finish(listing));
      expect(model.content.setQueue).toHaveBeenCalledWith(listing);
      expect(model.content.reloadEvents).toHaveBeenCalledWith("s1");
      expect(screen.getByRole("button", { name: "Add to queue for main" }).hasAttribute("disabled")).toBe(false);
    });

    it("has the stream join once ready through land when ready, then reloads the stream and the list", async () => {
      const backend = served();
      const { model } = renderBar({ usesQueue: true, gates: waiting }, { own: true }, author(backend));
      await act(async () => fireEvent.click(screen.getByRole("button", { name: "Queue when ready" })));
      expect(backend.landWhenReady).toHaveBeenCalledWith("s1", true, false);
      expect(backend.enqueueStream).not.toHaveBeenCalled();
      expect(model.content.reloadEvents).toHaveBeenCalledWith("s1");
      expect(model.nav.refreshStreams).toHaveBeenCalled();
    });

    it("opens the checklist from Add to queue… without calling anything", () => {
      const backend = noWhenReady;
      renderBar({ usesQueue: true, gates: waiting }, { own: true }, author(backend));
      fireEvent.click(screen.getByRole("button", { name: "Add to queue…" }));
      expect(screen.getByText("Gates")).toBeTruthy();
      expect(backend.enqueueStream).not.toHaveBeenCalled();
    });

    it.each([
      ["leaving", "Leave the queue", { usesQueue: true, queue: queued("waiting") }, "leaveQueue" as const, "cannot reach the team server: connection refused"],
      ["joining", "Add to queue for main", { ready: true, usesQueue: true, gates: [] }, "enqueueStream" as const, "not ready for the queue: 1 approval"],
    ])("shows the refusal of %s in the error bar and keeps the bar as it was", async (_, label, status, command, refusal) => {
      const setError = vi.fn();
      const backend = { ...served(), [command]: vi.fn(async () => Promise.reject(new Error(refusal))) };
      const { model } = renderBar(status, { own: true }, { ...author(backend), errors: { setError, guard: makeGuard(setError) } });
      await act(async () => fireEvent.click(screen.getByRole("button", { name: label })));
      expect(backend[command]).toHaveBeenCalledWith("s1");
      expect(setError).toHaveBeenLastCalledWith(refusal);
      expect(model.content.setQueue).not.toHaveBeenCalled();
      expect(screen.getByRole("button", { name: label }).hasAttribute("disabled")).toBe(false);
    });

    it("leaves the queue and shows the queue's answer", async () => {
      const leaveQueue = vi.fn(async () => ({ entries: [] }));
      const { model } = renderBar({ usesQueue: true, queue: queued("waiting") }, { own: true }, author({ ...served(), leaveQueue }));
      await act(async () => fireEvent.click(screen.getByRole("button", { name: "Leave the queue" })));
      expect(leaveQueue).toHaveBeenCalledWith("s1");
      expect(model.content.setQueue).toHaveBeenCalledWith({ entries: [] });
      expect(model.content.reloadEvents).toHaveBeenCalledWith("s1");
    });

    const entry = (stream: string, state: string, fields: object = {}) => ({ stream, title: `Stream ${stream}`, ownerHandle: "bo", state, worker: null, ...fields });

    it.each([
      ["first and waiting", queued("waiting"), [entry("s1", "waiting")], "first in the queue", "working"],
      ["second behind a green one", queued("building"), [entry("s2", "green"), entry("s1", "building")], "second in the queue", "working"],
      ["green at the front", queued("green", "d00d"), [entry("s1", "green")], "green · landing", "ok"],
      ["green behind one", queued("green", "d00d"), [entry("s2", "green"), entry("s1", "green")], "green · second in the queue", "ok"],
      ["queued but missing from the listing", queued("waiting"), [entry("s2", "green")], "in the queue", "working"],
      ["queued with no listing", queued("waiting"), null, "in the queue", "working"],
    ])("the badge where the stream is %s", (_, queue, entries, text, tone) => {
      renderBar({ usesQueue: true, queue }, { own: true }, { content: { queue: entries && { entries } }, account });
      const badge = document.querySelector(".review-line .badge") as HTMLElement;
      expect([badge.textContent, badge.className]).toEqual([text, `badge ${tone}`]);
    });

    const queuePart = () => {
      fireEvent.click(screen.getByTitle("Show the checklist"));
      const heading = screen.getByRole("heading", { name: /^Merge queue for / });
      return heading.parentElement as HTMLElement;
    };

    it("lists the queue's entries in order with their state, owner, worker and the stream's own tag", () => {
      const entries = [
        entry("s2", "green", { worker: "cy" }),
        entry("s3", "building", { title: null, ownerHandle: null }),
        entry("s1", "waiting"),
      ];
      renderBar({ usesQueue: true, queue: queued("waiting") }, { own: true }, { content: { queue: { entries } }, account });
      const rows = [...queuePart().querySelectorAll(".queue-entries li")].map((li) => [li.textContent, li.querySelector(".badge")!.className]);
      expect(rows).toEqual([
        ["green Stream s2 by bo · on cy's computer", "badge ok"],
        ["building a stream you are not invited to by someone", "badge working"],
        ["waiting Stream s1 by bothis stream", "badge"],
      ]);
    });

    it.each([
      [
        "a teammate's candidate behind a titled stream, moved by this computer",
        { ...queued("building", "a1b2c3d4e5f60718"), branch: "quorvell/queue/s1" },
        [entry("s2", "green"), entry("s1", "building", { worker: "ada" })],
        false,
        "Candidate a1b2c3d4e5 on quorvell/queue/s1, the branch rebased onto Stream s2. When its queue checks pass and everything ahead of it has landed, main fast-forwards to exactly this commit. Your computer moves it through the queue while its author is away.",
      ],
      [
        "the author's own candidate, moved by her computer",
        queued("building", "a1b2c3d4e5f60718"),
        [entry("s1", "building", { worker: "ada" })],
        true,
        "Candidate a1b2c3d4e5, the branch rebased onto main. When its queue checks pass and everything ahead of it has landed, main fast-forwards to exactly this commit. This computer builds and lands it while the app is open; when it is closed, a reviewer's computer with the project open takes over.",
      ],
      [
        "a candidate at the front, moved by a teammate",
        queued("building", "a1b2c3d4e5f60718"),
        [entry("s1", "building", { worker: "cy" })],
        false,
        "Candidate a1b2c3d4e5, the branch rebased onto main. When its queue checks pass and everything ahead of it has landed, main fast-forwards to exactly this commit. cy's computer moves it through the queue now.",
      ],
      [
        "a candidate behind a stream one may not see",
        queued("building", "a1b2c3d4e5f60718"),
        [entry("s2", "green", { title: null }), entry("s1", "building")],
        false,
        "Candidate a1b2c3d4e5, the branch rebased onto the stream ahead. When its queue checks pass and everything ahead of it has landed, main fast-forwards to exactly this commit.",
      ],
      [
        "no candidate yet on the author's own stream nobody moves",
        queued("waiting"),
        [entry("s1", "waiting")],
        true,
        "Waiting for its candidate: the branch rebased onto what lands before it. This computer builds and lands it while the app is open; when it is closed, a reviewer's computer with the project open takes over.",
      ],
    ])("the queue part tells of %s", (_, queue, entries, own, text) => {
      renderBar({ usesQueue: true, queue }, { own }, { content: { queue: { entries } }, account });
      expect(queuePart().querySelector("p")!.textContent).toBe(text);
    });

    it("tells why the stream left the queue until it is queued again", () => {
      const left = "ada took it out of the queue.";
      const { view } = renderBar({ usesQueue: true, leftQueue: left }, { own: true }, { account });
      expect(screen.getByText("left the queue")).toBeTruthy();
      expect(queuePart().querySelector("p.warn")!.textContent).toBe(`Left the queue. ${left}`);
      view.unmount();
      renderBar({ usesQueue: true, leftQueue: left, queue: queued("waiting") }, { own: true }, { account });
      expect(queuePart().querySelector("p.warn")).toBeNull();
    });
  });
});
