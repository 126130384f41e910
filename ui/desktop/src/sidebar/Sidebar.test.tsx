import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { ProjectView } from "../model/types";
import { makeModel, makeStream } from "../stream/page/testModel";
import { Sidebar } from "./Sidebar";

const project = (id: string, name: string, paths: string[] = ["/w"]): ProjectView => ({
  id,
  name,
  remote: null,
  streams: 1,
  workspaces: paths.map((path) => ({ path, lastUsedMs: 0, exists: true })),
});

beforeEach(() => localStorage.clear());
afterEach(cleanup);

describe("sidebar", () => {
  it("with no projects offers the path form and no managing", () => {
    render(<Sidebar model={makeModel({ nav: { projects: [], project: null, workspace: null, selected: null } })} />);
    const select = screen.getByLabelText("Project");
    expect(within(select).getAllByRole("option").map((o) => o.textContent)).toEqual(["No project yet"]);
    expect(screen.getByLabelText("Path to a git checkout")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Open" }).hasAttribute("disabled")).toBe(true);
  });

  it.each([
    ["nothing else holds the focus", false, "Path to a git checkout"],
    ["a field outside took the focus first", true, "Password"],
  ])("focuses the path field once drawn when %s", (_, typing, focused) => {
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((callback) => frames.push(callback));
    const password = document.body.appendChild(document.createElement("input"));
    password.setAttribute("aria-label", "Password");
    render(<Sidebar model={makeModel({ nav: { projects: [], project: null, workspace: null, selected: null } })} />);
    if (typing) password.focus();
    for (const frame of frames.splice(0)) frame(0);
    expect(document.activeElement?.getAttribute("aria-label")).toBe(focused);
    password.remove();
    vi.restoreAllMocks();
  });

  it("opens a typed path, trimmed, and puts the form away", async () => {
    const model = makeModel({ nav: { projects: [], project: null, workspace: null, selected: null } });
    render(<Sidebar model={model} />);
    fireEvent.change(screen.getByLabelText("Path to a git checkout"), { target: { value: "  /home/ada/app " } });
    fireEvent.click(screen.getByRole("button", { name: "Open" }));
    await vi.waitFor(() => expect(screen.queryByLabelText("Path to a git checkout")).toBeNull());
    expect(model.start.openFolder).toHaveBeenCalledWith("/home/ada/app");
  });

  it("starts with Landed folded, and unfolds it when a landed stream gets selected from elsewhere", () => {
    const streams = [makeStream({ id: "mine" }), makeStream({ id: "done", title: "Shipped", landed: true })];
    const layers = { nav: { streams, projects: [project("p1", "App")], selected: "mine" } };
    const view = render(<Sidebar model={makeModel(layers)} />);
    expect(screen.getByRole("button", { name: /Landed/ }).getAttribute("aria-expanded")).toBe("false");
    expect(screen.queryByText("Shipped")).toBeNull();
    view.rerender(<Sidebar model={makeModel({ nav: { ...layers.nav, selected: "done" } })} />);
    expect(screen.getByText("Shipped")).toBeTruthy();
    expect(JSON.parse(localStorage.getItem("sidebar-folded")!)).toEqual([]);
  });

  it("lists a teammate's hidden stream that needs review under To review, without a hide button", () => {
    const stream = makeStream({ id: "t1", title: "Their fix", own: false, hidden: true, review: "needs_you" });
    render(<Sidebar model={makeModel({ nav: { streams: [stream], projects: [project("p1", "App")], selected: null } })} />);
    const row = screen.getByText("Their fix").closest(".stream-row") as HTMLElement;
    expect(within(row).getByText("needs your review")).toBeTruthy();
    expect(within(row).queryByRole("button", { name: /Hide/ })).toBeNull();
  });

  it("shows one group without a head, and heads once there are several", () => {
    const elsewhere = makeStream({ id: "a", title: "Started elsewhere", project: "p9" });
    const { rerender } = render(<Sidebar model={makeModel({ nav: { streams: [elsewhere], projects: [project("p1", "App")] } })} />);
    expect(screen.queryByRole("button", { name: /Not opened here/ })).toBeNull();
    const here = makeStream({ id: "b", title: "Here", project: "p1" });
    rerender(<Sidebar model={makeModel({ nav: { streams: [elsewhere, here], projects: [project("p1", "App")] } })} />);
    const head = screen.getByRole("button", { name: /Not opened here/ });
    fireEvent.click(head);
    expect([screen.queryByText("Started elsewhere"), JSON.parse(localStorage.getItem("sidebar-folded-projects")!)]).toEqual([null, [""]]);
    expect(screen.getByRole("button", { name: /App/ }).className).toBe("group-head picked");
  });

  it.each([
    ["without streams forgets at once", 0, false],
    ["with streams asks first", 2, true],
  ])("Forget on a project %s", async (_, count, asks) => {
    const streams = Array.from({ length: count }, (_, n) => makeStream({ id: `s${n}`, project: "p2" }));
    const model = makeModel({ nav: { streams, projects: [project("p1", "App"), project("p2", "Lib", ["/l"])] }, backend: { forgetProject: vi.fn() } });
    render(<Sidebar model={model} />);
    fireEvent.change(screen.getByLabelText("Project"), { target: { value: "__manage__" } });
    const dialog = screen.getByRole("dialog", { name: "Projects on this machine" });
    const entry = within(dialog).getByText("Lib").closest("li") as HTMLElement;
    fireEvent.click(within(entry).getByRole("button", { name: "Forget" }));
    if (asks) {
      expect(within(entry).getByRole("alert").textContent).toContain("Forget Lib? Its 2 streams leave the sidebar");
      expect(model.nav.forgetProject).not.toHaveBeenCalled();
      fireEvent.click(within(entry).getByRole("button", { name: "Forget Lib" }));
    }
    await vi.waitFor(() => expect(model.nav.forgetProject).toHaveBeenCalledWith("p2"));
  });

  it("hides every landed stream with Hide all", async () => {
    localStorage.setItem("sidebar-folded", "[]");
    const streams = [makeStream({ id: "l1", landed: true }), makeStream({ id: "l2", landed: true, own: false })];
    const model = makeModel({ nav: { streams, projects: [project("p1", "App")] }, backend: { setHidden: vi.fn() } });
    render(<Sidebar model={model} />);
    fireEvent.click(screen.getByRole("button", { name: "Hide all" }));
    await vi.waitFor(() => expect(vi.mocked(model.actions.hide).mock.calls).toEqual([["l1", true], ["l2", true]]));
  });
});

describe("the user guide's switch", () => {
  const withGuide = (guideOpen: boolean, browsing = false) =>
    makeModel({
      views: { guide: () => null, team: () => null },
      nav: { guideOpen, browsing },
      account: { account: { id: "u1", handle: "ada" } } as never,
      backend: { browseStreams: vi.fn(), followStream: vi.fn(), setHidden: vi.fn() },
    });

  it("is there only with a guide view", () => {
    render(<Sidebar model={makeModel()} />);
    expect(screen.queryByRole("button", { name: "User guide" })).toBeNull();
  });

  it.each([
    [false, "icon", "false", true],
    [true, "icon active", "true", false],
  ])("with the guide open %s is %j, pressed %s, and its press asks for %s", (open, className, pressed, next) => {
    const model = withGuide(open);
    render(<Sidebar model={model} />);
    const button = screen.getByRole("button", { name: "User guide" });
    expect([button.textContent, button.getAttribute("title"), button.className, button.getAttribute("aria-pressed")]).toEqual([
      "?",
      "User guide",
      className,
      pressed,
    ]);
    fireEvent.click(button);
    expect(vi.mocked(model.nav.setGuideOpen).mock.calls).toEqual([[next]]);
  });

  it("closes the guide when Team streams opens, and shows that entry as not current while the guide covers it", () => {
    const model = withGuide(true, true);
    render(<Sidebar model={model} />);
    const entry = screen.getByRole("button", { name: /Team streams/ });
    expect(entry.className).toBe("stream-item browse-team");
    fireEvent.click(entry);
    expect([vi.mocked(model.nav.setGuideOpen).mock.calls, vi.mocked(model.nav.setBrowsing).mock.calls]).toEqual([[[false]], [[true]]]);
  });
});
