import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { MessageHandler } from "../backend/desktop";
import type { Backend } from "../model/app";
import { makeStream } from "../stream/page/testModel";
import { RootView } from "./RootView";

vi.mock("../stream/page/StreamPageView", () => ({ StreamPageView: () => <div data-testid="stream-page" /> }));
// A Git view, so that the checkout has a tab besides its stream's; it can be made to fail.
const gitPage = vi.hoisted(() => ({ fails: false }));
vi.mock("./views", () => ({
  views: {
    git: () => {
      if (gitPage.fails) throw new Error("the git page broke");
      return <div data-testid="git-page" />;
    },
  },
}));

function fakeBackend(methods: Record<string, unknown> = {}) {
  let handler: MessageHandler = () => undefined;
  const backend = {
    kind: "desktop",
    subscribe: (h: MessageHandler) => {
      handler = h;
      return () => undefined;
    },
    listStreams: async () => [],
    listProjects: async () => [],
    workspaceState: async (workspace: string) => ({ workspace, branch: "main", target: null, stream: null }),
    workspaceStatus: async () => ({ branch: "main", upstream: null, ahead: 0, behind: 0, files: [{ path: "a" }, { path: "b" }] }),
    agentActivity: async () => ({ state: "idle", agents: [] }),
    localUser: async () => "ada",
    startProject: async () => null,
    createStream: async () => makeStream({ id: "s9", project: null, repo: null }),
    promptAgent: async () => null,
    ...methods,
  } as unknown as Backend;
  return { backend, emit: (message: Parameters<MessageHandler>[0]) => act(() => handler(message)) };
}

const failedTurn = { type: "turn-finished", outcome: { stream: "s1", turn: "t1", error: "the agent stopped: rate limit" } } as const;

beforeEach(() => {
  localStorage.clear();
  gitPage.fails = false;
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("root view", () => {
  it("lays out the shell with its widths and, without a project, the way to start", async () => {
    const { backend } = fakeBackend();
    const { container } = render(<RootView backend={backend} />);
    await screen.findByText("Ask the agent below, such as to clone a project or start a new one, or start a stream in a folder you have.");
    const shell = container.querySelector(".shell") as HTMLElement;
    expect([shell.className, shell.style.getPropertyValue("--sidebar-width"), shell.style.getPropertyValue("--main-min")]).toEqual(["shell", "280px", "480px"]);
    expect(screen.getAllByRole("button", { name: "New stream…" })).toHaveLength(2);
    expect(screen.getByRole("separator", { name: "Resize the sidebar" })).toBeTruthy();
    expect(screen.queryByRole("tablist")).toBeNull();
  });

  it("has the message box of an open project with no stream speak of that project", async () => {
    localStorage.setItem("project", "p1");
    localStorage.setItem("workspace", "/w");
    const { backend } = fakeBackend({
      listProjects: async () => [{ id: "p1", name: "App", remote: null, streams: 0, workspaces: [{ path: "/w", lastUsedMs: 0, exists: true }] }],
    });
    render(<RootView backend={backend} />);
    await screen.findByText("No stream on main yet.");
    expect(screen.getByRole("textbox", { name: "Message" }).getAttribute("placeholder")).toBe("Ask the agent anything (Ctrl+Enter): it starts a stream of its own, outside App. New stream… starts one in App.");
  });

  it("puts a failed turn's error in the error bar, which Dismiss clears", async () => {
    const { backend, emit } = fakeBackend();
    render(<RootView backend={backend} />);
    await screen.findByText(/Ask the agent below/);
    emit(failedTurn);
    const bar = screen.getByRole("alert");
    expect(bar.textContent).toContain("the agent stopped: rate limit");
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("shows the problems the program started with in the error bar, under which a failure comes, until Dismiss", async () => {
    const problem = "cannot write /d/quorvell.sqlite3: nothing new will be kept";
    const { backend, emit } = fakeBackend({ startupProblems: async () => [problem] });
    render(<RootView backend={backend} />);
    await screen.findByText(/Ask the agent below/);
    await waitFor(() => expect(screen.getByRole("alert").textContent).toContain(problem));
    emit(failedTurn);
    expect(screen.getByRole("alert").textContent).toContain(problem + "\nthe agent stopped: rate limit");
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("hides the error bar while the Git warning shows", async () => {
    const { backend, emit } = fakeBackend({ gitCheck: async () => ({ version: null, problem: "missing", detail: "git: not found", needed: "2.38" }) });
    render(<RootView backend={backend} />);
    await screen.findByText("Quorvell needs Git");
    emit(failedTurn);
    expect(screen.getAllByRole("alert").map((a) => a.className)).toEqual(["git-banner"]);
  });

  it("shows the checkout's tabs with its changed files, and the stream page for the selected stream", async () => {
    localStorage.setItem("project", "p1");
    localStorage.setItem("workspace", "/w");
    localStorage.setItem("stream", "s1");
    const { backend } = fakeBackend({
      listStreams: async () => [makeStream({ id: "s1", repo: "/w" })],
      listProjects: async () => [{ id: "p1", name: "App", remote: null, streams: 1, workspaces: [{ path: "/w", lastUsedMs: 0, exists: true }] }],
    });
    const { container } = render(<RootView backend={backend} />);
    await screen.findByTestId("stream-page");
    await waitFor(() => expect(screen.getByRole("tab", { name: /Git/ }).textContent).toBe("Git2"));
    expect(screen.getAllByRole("tab").map((t) => t.className)).toEqual(["tab active", "tab"]);
    expect(container.querySelector(".shell")!.className).toBe("shell with-changes");
    fireEvent.click(screen.getByRole("tab", { name: /Git/ }));
    expect(screen.getByTestId("git-page")).toBeTruthy();
  });

  it("opens the stream a notice was clicked for, closing its notices, and tells of a permission asked in another stream", async () => {
    localStorage.setItem("project", "p1");
    localStorage.setItem("workspace", "/w");
    localStorage.setItem("stream", "s1");
    const showNotice = vi.fn(async () => 1);
    const clearNotices = vi.fn(async () => null);
    const { backend, emit } = fakeBackend({
      listStreams: async () => [makeStream({ id: "s1", repo: "/w" }), makeStream({ id: "s2", title: "Tidy the notes", repo: "/w" })],
      listProjects: async () => [{ id: "p1", name: "App", remote: null, streams: 2, workspaces: [{ path: "/w", lastUsedMs: 0, exists: true }] }],
      showNotice,
      clearNotices,
    });
    render(<RootView backend={backend} />);
    await screen.findByTestId("stream-page");
    fireEvent.click(screen.getByRole("tab", { name: /Git/ }));
    emit({ type: "open-stream", stream: "s2" });
    expect(screen.getByRole("tab", { name: "Stream" }).className).toBe("tab active");
    await waitFor(() => expect(clearNotices).toHaveBeenLastCalledWith("s2"));
    emit({ type: "permission-request", request: { id: "r1", stream: "s1", title: "Run make", options: [], plan: "# Plan" } });
    expect(showNotice).toHaveBeenCalledWith("Your agent has a plan to read: Fix the parser", "Run make", "s1", false);
  });

  describe("a panel that fails", () => {
    const openCheckout = (more: Record<string, unknown> = {}) => {
      localStorage.setItem("project", "p1");
      localStorage.setItem("workspace", "/w");
      localStorage.setItem("stream", "s1");
      return fakeBackend({
        listStreams: async () => [makeStream({ id: "s1", repo: "/w" })],
        listProjects: async () => [{ id: "p1", name: "App", remote: null, streams: 1, workspaces: [{ path: "/w", lastUsedMs: 0, exists: true }] }],
        ...more,
      });
    };

    it("shows its own error in its place and in the error bar, the rest of the window going on", async () => {
      // React tells the console of each failure it catches.
      vi.spyOn(console, "error").mockImplementation(() => undefined);
      gitPage.fails = true;
      const { backend } = openCheckout();
      const { container } = render(<RootView backend={backend} />);
      await screen.findByTestId("stream-page");
      fireEvent.click(screen.getByRole("tab", { name: /Git/ }));
      const failed = container.querySelector(".page .panel-crashed") as HTMLElement;
      expect([failed.getAttribute("role"), failed.querySelector("h2")!.textContent]).toEqual(["alert", "The page hit an error"]);
      expect(container.querySelector("main > .error")!.textContent).toContain("The page hit an error: the git page broke");
      expect(container.querySelector(".sidebar")).not.toBeNull();
      expect(container.querySelector(".changes-panel:not(.panel-crashed)")).not.toBeNull();
      // Another page draws again, and a page that works again shows once asked.
      fireEvent.click(screen.getByRole("tab", { name: /Stream/ }));
      expect(screen.getByTestId("stream-page")).toBeTruthy();
      fireEvent.click(screen.getByRole("tab", { name: /Git/ }));
      gitPage.fails = false;
      fireEvent.click(screen.getByRole("button", { name: "Show it again" }));
      expect(screen.getByTestId("git-page")).toBeTruthy();
    });

    it("lists a submodule the program sent without its changed files as one change", async () => {
      const status = { branch: "main", upstream: null, ahead: 0, behind: 0, files: [{ path: "vendor/lib", origPath: null, staged: ".", unstaged: "M", submodule: ["modified", "untracked"] }] };
      const { backend } = openCheckout({ workspaceStatus: async () => status });
      const { container } = render(<RootView backend={backend} />);
      await waitFor(() => expect(container.querySelector(".changes-panel header .muted")!.textContent).toBe("1 file"));
      expect(container.querySelector(".panel-crashed")).toBeNull();
    });
  });
});
