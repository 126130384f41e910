import { describe, expect, it, vi } from "vitest";

import {
  COMMAND_NAMES,
  COMMANDS,
  PICK_FOLDER,
  connectDesktopBackend,
  createDesktopBackend,
  RESET_PASSWORD_TEXT,
  type PageMessage,
  type Transport,
} from "./desktop";

type Sent = { command: string; args: Record<string, unknown> };

// A shell that records every call, answers with `reply`, and can hold listen registrations back.
function fakeShell(reply: unknown = null, { lateRegistration = false } = {}) {
  const sent: Sent[] = [];
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const pending: (() => void)[] = [];
  const transport: Transport = {
    invoke: async (command, args) => {
      sent.push({ command, args });
      return reply;
    },
    listen: (event, listener) => {
      const register = () => {
        if (!listeners.has(event)) listeners.set(event, new Set());
        listeners.get(event)!.add(listener);
        return () => void listeners.get(event)!.delete(listener);
      };
      if (!lateRegistration) return register();
      return new Promise((resolve) => pending.push(() => resolve(register())));
    },
    pickFolder: vi.fn(async () => reply as string | null),
  };
  const emit = (event: string, payload: unknown) => listeners.get(event)?.forEach((l) => l(payload));
  const count = () => [...listeners.values()].reduce((n, set) => n + set.size, 0);
  const completeRegistrations = async () => {
    pending.splice(0).forEach((finish) => finish());
    await new Promise((r) => setTimeout(r, 0));
  };
  return { transport, sent, emit, count, completeRegistrations, listeners };
}

const snake = (name: string) => name.replace(/[A-Z]/g, (c) => "_" + c.toLowerCase());

describe("method to command", () => {
  const renamed: Record<string, string> = {
    restart: "restart_app",
    isBusy: "stream_busy",
    localUser: "local_user_name",
    history: "history_page",
    relayPath: "relay_path_of",
    review: "review_stream",
    findPeople: "team_accounts",
    downloads: "team_downloads",
  };

  it("names each command after its method unless renamed", () => {
    for (const [method, [command]] of Object.entries(COMMANDS)) {
      expect(command, method).toBe(renamed[method] ?? snake(method));
    }
  });

  it.each([
    // method, values, command, argument object
    ["listStreams", [], "list_streams", {}],
    ["restart", [], "restart_app", {}],
    ["isBusy", ["s1"], "stream_busy", { stream: "s1" }],
    ["history", ["/w", { page: 2 }], "history_page", { workspace: "/w", query: { page: 2 } }],
    ["review", ["s1", "approve", "ok"], "review_stream", { stream: "s1", verdict: "approve", note: "ok" }],
    ["findPeople", ["ann"], "team_accounts", { query: "ann" }],
    ["renameStream", ["s1", "New"], "rename_stream", { stream: "s1", title: "New" }],
    ["landStream", ["s1", true], "land_stream", { stream: "s1", switchAfter: true }],
    ["promptAgent", ["s1", "hi", []], "prompt_agent", { stream: "s1", prompt: "hi", attachments: [] }],
    ["followUp", ["s1", "more"], "follow_up", { stream: "s1", text: "more", attachments: [] }],
    ["followUp", ["s1", "more", [{ name: "a" }]], "follow_up", { stream: "s1", text: "more", attachments: [{ name: "a" }] }],
    ["foldTurns", ["s1", ["t1"]], "fold_turns", { stream: "s1", turns: ["t1"], lesson: null }],
    ["foldTurns", ["s1", ["t1"], "why"], "fold_turns", { stream: "s1", turns: ["t1"], lesson: "why" }],
    ["gitCommit", ["/w", "msg", "s1"], "git_commit", { workspace: "/w", message: "msg", stream: "s1", paths: null }],
    ["fileText", [{ stream: "s1" }, "sub", "abc"], "file_text", { stream: "s1", submodule: "sub", blob: "abc" }],
    ["fileText", [{ workspace: "/w" }, null, "abc"], "file_text", { workspace: "/w", submodule: null, blob: "abc" }],
    ["diskFile", [{ workspace: "/w" }, "a.txt"], "disk_file", { workspace: "/w", path: "a.txt" }],
    ["saveEdits", [{ stream: "s1" }, [{ path: "a" }]], "save_edits", { stream: "s1", writes: [{ path: "a" }] }],
    ["fileChange", [{ stream: "s1" }, null, "o", "n", 3], "file_change", { stream: "s1", submodule: null, old: "o", new: "n", from: 3 }],
    ["changePassword", ["a", "b", true], "change_password", { current: "a", new: "b", signOutOthers: true }],
  ] as const)("%s %j sends %s", async (method, values, command, args) => {
    const shell = fakeShell();
    const backend = createDesktopBackend(shell.transport) as unknown as Record<string, (...v: unknown[]) => Promise<unknown>>;
    await backend[method](...values);
    expect(shell.sent).toEqual([{ command, args }]);
  });
});

describe("only what the program serves", () => {
  const methodsOf = (backend: object) => Object.keys(backend).sort();
  const always = ["kind", "resetPassword", "subscribe"];
  const team = ["members", "deactivateMembers", "findGroups", "createGroup", "changeGroup", "deleteGroup", "changeMember", "resetLink"];

  it.each([
    ["nothing", [], []],
    ["a command under its method's own name", ["list_streams"], ["listStreams"]],
    ["a renamed command", ["restart_app", "relay_path_of"], ["relayPath", "restart"]],
    ["the folder picker's command", [PICK_FOLDER], ["pickFolder"]],
    ["a reshaped reply's command", ["file_bytes", "team_downloads"], ["downloads", "fileBytes"]],
    ["names the page has no method for", ["command_names", "plugin:event|listen", "no_such"], []],
  ])("serving %s gives %j", (_, served, methods) => {
    const backend = createDesktopBackend(fakeShell().transport, served);
    expect(methodsOf(backend)).toEqual([...always, ...methods].sort());
  });

  it("has the team server's methods exactly when it serves team_call", () => {
    const without = createDesktopBackend(fakeShell().transport, ["sign_in"]) as Record<string, unknown>;
    const withTeam = createDesktopBackend(fakeShell().transport, ["team_call"]) as Record<string, unknown>;
    expect(team.filter((method) => method in without)).toEqual([]);
    expect(team.filter((method) => method in withTeam)).toEqual(team);
  });

  it("has every method when it serves every command the page knows", () => {
    const every = [...Object.values(COMMANDS).map(([command]) => command), "team_call", PICK_FOLDER];
    expect(methodsOf(createDesktopBackend(fakeShell().transport, every))).toEqual(methodsOf(createDesktopBackend(fakeShell().transport)));
  });

  it("asks the program once what it serves, before any other call, and keeps the calls as they were", async () => {
    const shell = fakeShell();
    const transport = { ...shell.transport, invoke: vi.fn(async (command: string, args: Record<string, unknown>) => {
      shell.sent.push({ command, args });
      return command === COMMAND_NAMES ? ["stream_busy", "clipboard_files"] : true;
    }) };
    const backend = await connectDesktopBackend(transport);
    expect(methodsOf(backend)).toEqual([...always, "clipboardFiles", "isBusy"].sort());
    await expect(backend.isBusy!("s1")).resolves.toBe(true);
    expect(shell.sent).toEqual([
      { command: COMMAND_NAMES, args: {} },
      { command: "stream_busy", args: { stream: "s1" } },
    ]);
  });

  it.each([
    ["fails", () => Promise.reject(new Error("Command command_names not found"))],
    ["answers no list", async () => ({ names: ["list_streams"] })],
  ])("takes a program that %s to serve nothing", async (_, invoke) => {
    const backend = await connectDesktopBackend({ ...fakeShell().transport, invoke });
    expect(methodsOf(backend)).toEqual(always);
  });
});

describe("team server calls", () => {
  it.each([
    ["members", [{}], "GET", "/v1/admin/members?", null],
    ["members", [{ query: "a b", filter: "all", sort: "", offset: 0, limit: 20 }], "GET", "/v1/admin/members?q=a+b&limit=20", null],
    ["members", [{ filter: "inactive", offset: 40 }], "GET", "/v1/admin/members?filter=inactive&offset=40", null],
    ["findGroups", ["a&b c"], "GET", "/v1/groups?q=a%26b%20c", null],
    ["createGroup", [{ name: "g" }], "POST", "/v1/admin/groups", { name: "g" }],
    ["changeGroup", ["g1", { name: "h" }], "PUT", "/v1/admin/groups/g1", { name: "h" }],
    ["changeMember", ["m1", { role: "admin" }], "POST", "/v1/admin/members/m1", { role: "admin" }],
    ["resetLink", ["m1"], "POST", "/v1/admin/members/m1/reset", null],
    ["invites", [], "GET", "/v1/admin/invites", null],
    ["createInvite", ["for ann"], "POST", "/v1/admin/invites", { note: "for ann" }],
    ["withdrawInvite", ["i1"], "DELETE", "/v1/admin/invites/i1", null],
    ["inviteCode", [], "GET", "/v1/admin/invite-code", null],
    ["changeInviteCode", ["rotate"], "POST", "/v1/admin/invite-code", { action: "rotate" }],
    ["changeProfile", [{ name: "Ann" }], "PUT", "/v1/me/profile", { name: "Ann" }],
    ["myDevices", [], "GET", "/v1/me/devices", null],
    ["signOutDevice", ["d1"], "DELETE", "/v1/me/devices/d1", null],
    ["changeGroup", ["../x", {}], "PUT", "/v1/admin/groups/..%2Fx", {}],
  ] as const)("%s %j is %s %s", async (method, values, httpMethod, path, body) => {
    const shell = fakeShell();
    const backend = createDesktopBackend(shell.transport) as unknown as Record<string, (...v: unknown[]) => Promise<unknown>>;
    await backend[method](...values);
    expect(shell.sent).toEqual([{ command: "team_call", args: { method: httpMethod, path, body } }]);
  });

  it("reshapes the replies that carry a field or nothing", async () => {
    const backend = createDesktopBackend(fakeShell({ deactivated: 3 }).transport);
    await expect(backend.deactivateMembers(["a"])).resolves.toBe(3);
    await expect(backend.deleteGroup("g1")).resolves.toBeUndefined();
  });
});

describe("reshaped replies", () => {
  it("splits the size off the file bytes", async () => {
    const size = [0x10, 0x27, 0, 0, 1, 0, 0, 0]; // 2^32 + 10000
    const backend = createDesktopBackend(fakeShell([...size, 7, 8, 9]).transport);
    const { size: whole, bytes } = await backend.fileBytes({ stream: "s" }, null, "b", 0, 3);
    expect(whole).toBe(2 ** 32 + 10000);
    expect([...bytes]).toEqual([7, 8, 9]);
  });

  it("names the two halves of a hunk reply", async () => {
    const backend = createDesktopBackend(fakeShell(["@@ -1 +1 @@", true]).transport);
    await expect(backend.fileHunks({ workspace: "/w" }, null, "o", "n", 1, 10)).resolves.toEqual({ text: "@@ -1 +1 @@", done: true });
  });

  it("never passes a download link to the page", async () => {
    const reply = { version: "1.2.0", files: [{ name: "q.deb", url: "https://x/q.deb", size: 5 }] };
    const backend = createDesktopBackend(fakeShell(reply).transport);
    await expect(backend.downloads()).resolves.toEqual({
      version: "1.2.0",
      server: null,
      latest: null,
      files: [{ name: "q.deb", url: "", size: 5 }],
    });
  });

  it("refuses to reset a password without calling anything", async () => {
    const shell = fakeShell();
    await expect(createDesktopBackend(shell.transport).resetPassword("ann")).rejects.toThrow(RESET_PASSWORD_TEXT);
    expect(shell.sent).toEqual([]);
  });

  it.each([
    ["a path", "/home/ann/repo", "/home/ann/repo"],
    ["a cancel", null, null],
    ["an empty answer", "", null],
    ["no answer", undefined, null],
  ])("picking a folder with %s resolves to %j", async (_, answer, expected) => {
    const shell = fakeShell(answer);
    await expect(createDesktopBackend(shell.transport).pickFolder()).resolves.toBe(expected);
    expect(shell.transport.pickFolder).toHaveBeenCalledWith("Open a git checkout");
  });

  it("passes a command's failure text through unchanged", async () => {
    const transport = { ...fakeShell().transport, invoke: () => Promise.reject(new Error("unknown stream x")) };
    await expect(createDesktopBackend(transport).cancelTurn("x")).rejects.toThrow(/^unknown stream x$/);
  });
});

describe("subscribe", () => {
  it.each([
    ["stream-changed", { stream: "s1", extra: 1 }, { type: "stream-changed", stream: "s1" }],
    ["agent-delta", { stream: "s1", text: "x" }, { type: "agent-delta", delta: { stream: "s1", text: "x" } }],
    ["permission-closed", { id: "p1", stream: "s" }, { type: "permission-closed", id: "p1" }],
    ["notices", [{ kind: "a" }], { type: "notices", notices: [{ kind: "a" }] }],
    ["checkout-progress", { stream: "s1", line: "50%" }, { type: "checkout-progress", stream: "s1", line: "50%" }],
  ])("turns %s into a page message", (event, payload, message) => {
    const shell = fakeShell();
    const heard: PageMessage[] = [];
    createDesktopBackend(shell.transport).subscribe((m) => heard.push(m));
    shell.emit(event, payload);
    expect(heard).toEqual([message]);
  });

  it("registers the eleven events in a fixed order", () => {
    const shell = fakeShell();
    createDesktopBackend(shell.transport).subscribe(() => {});
    expect([...shell.listeners.keys()]).toEqual([
      "stream-changed", "agent-delta", "permission-request", "permission-closed", "turn-finished", "session-changed",
      "sync-status", "workspace-changed", "notices", "open-stream", "checkout-progress",
    ]);
  });

  it.each([
    ["registrations done at once", false],
    ["registrations that complete later", true],
  ])("stopping right away leaves no listener with %s", async (_, lateRegistration) => {
    const shell = fakeShell(null, { lateRegistration });
    const handler = vi.fn();
    const stop = createDesktopBackend(shell.transport).subscribe(handler);
    stop();
    await shell.completeRegistrations();
    expect(shell.count()).toBe(0);
    shell.emit("stream-changed", { stream: "s1" });
    expect(handler).not.toHaveBeenCalled();
  });

  it("hears nothing between the stop and a late registration's removal", async () => {
    const shell = fakeShell(null, { lateRegistration: true });
    const handler = vi.fn();
    const stop = createDesktopBackend(shell.transport).subscribe(handler);
    await shell.completeRegistrations();
    stop(); // the removal itself waits a microtask
    shell.emit("turn-finished", {});
    expect(handler).not.toHaveBeenCalled();
  });
});
