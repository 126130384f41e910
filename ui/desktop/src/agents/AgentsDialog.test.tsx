import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { AgentChoice } from "../model/types";
import { AgentsDialog } from "./AgentsDialog";
import { added, choice, registryAgent, registryView, tried } from "./testAgents";
import { TriedCard } from "./TriedCard";
import type { AddedView, AgentsActions, RegistryView, TriedView } from "./types";

afterEach(cleanup);

// A backend whose answers the test scripts; a call left waiting resolves when the test says.
function scripted(registry: RegistryView, agents: AddedView[] = []) {
  const list: AgentChoice[] = [choice("claude"), choice("zed", { source: "registry" })];
  const waiting: { resolve(value: unknown): void; reject(error: unknown): void }[] = [];
  const later = <T,>() => new Promise<T>((resolve, reject) => waiting.push({ resolve: resolve as (v: unknown) => void, reject }));
  const actions = {
    loadRegistry: vi.fn(async () => registry),
    loadAdded: vi.fn(async () => agents),
    add: vi.fn(() => later<AgentChoice[]>()),
    addOwn: vi.fn(async () => list),
    remove: vi.fn(async () => list),
    tryAgent: vi.fn(() => later<TriedView>()),
    changed: vi.fn(),
    openLink: vi.fn(),
    close: vi.fn(),
  } satisfies AgentsActions;
  return { actions, list, answer: (value: unknown) => act(async () => waiting.shift()!.resolve(value)), fail: (error: unknown) => act(async () => waiting.shift()!.reject(error)) };
}

const open = async (backend: ReturnType<typeof scripted>, offered: AgentChoice[] | null = null, focus: string | null = null) => {
  render(<AgentsDialog offered={offered} focus={focus} actions={backend.actions} />);
  await screen.findByText(/agents in the/);
};

const row = (name: string) => screen.getAllByRole("listitem", { name }).at(-1)!;
const registryRows = () => within(screen.getByRole("region", { name: "More from the ACP Registry" })).queryAllByRole("listitem").map((li) => li.getAttribute("aria-label"));

describe("AgentsDialog", () => {
  const zed = registryAgent({ id: "zed", name: "Zed", runs: "download", command: "https://dl.zed.test/zed.tar.gz", checksum: true });
  const amp = registryAgent({ id: "amp", name: "Amp", version: "1.1", addedVersion: "1.0" });

  it("adds a registry agent, showing its download until the list comes back", async () => {
    const backend = scripted(registryView([zed, amp, registryAgent({ id: "claude-acp", name: "Claude", builtIn: "claude" })]));
    await open(backend);
    expect(backend.actions.loadRegistry).toHaveBeenCalledWith(false);
    expect(screen.getByText("3 agents in the", { exact: false }).textContent).toBe("3 agents in the ACP Registry, fetched just now. Fetch again");
    expect(within(row("Zed")).getByText("Downloads from dl.zed.test, checked against the checksum the registry lists.")).toBeTruthy();
    expect(within(row("Claude")).getByText("Built in")).toBeTruthy();

    fireEvent.click(within(row("Zed")).getByRole("button", { name: "Add" }));
    expect(within(row("Zed")).getByRole("button", { name: "Downloading…" })).toBeTruthy();
    expect((within(row("Amp")).getByRole("button", { name: "Update to 1.1" }) as HTMLButtonElement).disabled).toBe(true);
    await backend.answer(backend.list);
    expect(backend.actions.add).toHaveBeenCalledWith("zed");
    expect(backend.actions.changed).toHaveBeenCalledWith(backend.list);
    expect(backend.actions.loadAdded).toHaveBeenCalledTimes(2);
    expect(backend.actions.loadRegistry.mock.calls).toEqual([[false], [false]]);
  });

  it("keeps a failed add's text beside its row until it runs again", async () => {
    const backend = scripted(registryView([zed]));
    await open(backend);
    fireEvent.click(within(row("Zed")).getByRole("button", { name: "Add" }));
    await backend.fail(new Error("Error: the checksum of zed.tar.gz does not match"));
    const card = within(row("Zed")).getByRole("alert");
    expect(card.textContent).toBe("Zed could not be added" + "the checksum of zed.tar.gz does not match");
    expect(backend.actions.changed).not.toHaveBeenCalled();
  });

  it("shows an added agent with its update, its trial and its removal", async () => {
    const backend = scripted(registryView([amp]), [
      added({ id: "amp", name: "Amp", source: "registry", registryVersion: "1.0", command: "npx --yes amp@1.0" }),
      added({ id: "own-local", name: "Local", available: false, note: "local-agent is not on the PATH" }),
    ]);
    await open(backend);
    const yours = within(screen.getByRole("region", { name: "Your agents" }));
    const ampRow = yours.getByRole("listitem", { name: "Amp" });
    expect(ampRow.textContent).toContain("from the ACP Registry, 1.0");
    expect(ampRow.textContent).toContain("In other editors: quorvell-acp amp");
    expect(within(ampRow).getByRole("button", { name: "Update to 1.1" })).toBeTruthy();
    expect(within(row("Amp")).getByRole("button", { name: "Update to 1.1" })).toBeTruthy();
    const local = yours.getByRole("listitem", { name: "Local" });
    expect((within(local).getByRole("button", { name: "Try it" }) as HTMLButtonElement).disabled).toBe(true);
    expect(within(local).getByText("local-agent is not on the PATH").className).toContain("warning");

    fireEvent.click(within(ampRow).getByRole("button", { name: "Try it" }));
    expect(within(ampRow).getByRole("button", { name: "Starting…" })).toBeTruthy();
    await backend.fail(new Error("amp ended; it said:\nline one\nline two"));
    expect(within(ampRow).getByRole("alert").textContent).toBe("Amp did not answer" + "amp ended; it said:" + "line one" + "line two");
    fireEvent.click(within(ampRow).getByRole("button", { name: "Try it" }));
    await backend.answer(tried({ name: "amp", version: "1.0", signIn: ["Browser"], terminalSignIn: true }));
    expect(within(ampRow).queryByRole("alert")).toBeNull();
    expect(ampRow.textContent).toContain("amp 1.0 answers over ACP.");
    expect(backend.actions.tryAgent).toHaveBeenLastCalledWith("amp", null);

    fireEvent.click(within(ampRow).getByRole("button", { name: "Remove…" }));
    expect(ampRow.textContent).toContain("Remove Amp? Streams that use it ask for another agent at their next prompt.");
    fireEvent.click(within(ampRow).getByRole("button", { name: "Keep" }));
    expect(backend.actions.remove).not.toHaveBeenCalled();
    fireEvent.click(within(ampRow).getByRole("button", { name: "Remove…" }));
    fireEvent.click(within(ampRow).getByRole("button", { name: "Remove" }));
    await waitFor(() => expect(backend.actions.changed).toHaveBeenCalledWith(backend.list));
    expect(backend.actions.remove).toHaveBeenCalledWith("amp");
  });

  it("adds an agent of the user's own, refusing input it cannot split", async () => {
    const backend = scripted(registryView([]));
    await open(backend);
    fireEvent.click(screen.getByRole("button", { name: "Add your own…" }));
    const form = screen.getByRole("form", { name: "Add your own agent" });
    const field = (label: string, value: string) => fireEvent.change(within(form).getByLabelText(label), { target: { value } });
    field("Name", "  Local model ");
    field("Command", "llama-acp");
    field("Arguments", '--model "qwen coder');
    field("Environment, one NAME=value a line", "BASE=http://127.0.0.1:1\n# none\nKEY=a=b");
    fireEvent.click(within(form).getByRole("button", { name: "Add" }));
    expect(within(form).getByRole("alert").textContent).toBe("A quote is not closed.");
    expect(backend.actions.addOwn).not.toHaveBeenCalled();

    field("Arguments", '--model "qwen coder"');
    fireEvent.click(within(form).getByRole("button", { name: "Add" }));
    await waitFor(() => expect(screen.queryByRole("form")).toBeNull());
    expect(backend.actions.addOwn).toHaveBeenCalledWith({
      id: null,
      name: "Local model",
      program: "llama-acp",
      args: ["--model", "qwen coder"],
      env: { BASE: "http://127.0.0.1:1", KEY: "a=b" },
    });
    expect(backend.actions.changed).toHaveBeenCalledWith(backend.list);

    // Escape closes the form, not the dialog.
    fireEvent.click(screen.getByRole("button", { name: "Add your own…" }));
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("form")).toBeNull();
    expect(backend.actions.close).not.toHaveBeenCalled();
    fireEvent.keyDown(document, { key: "Escape" });
    expect(backend.actions.close).toHaveBeenCalled();
  });

  it("changes an own agent from its stored words", async () => {
    const own = added({ id: "own-local", name: "Local", program: "llama", args: ["--flag", "", "two words"], env: { A: "1" } });
    const backend = scripted(registryView([]), [own]);
    await open(backend);
    fireEvent.click(within(row("Local")).getByRole("button", { name: "Change…" }));
    const form = screen.getByRole("form", { name: "Change Local" });
    expect((within(form).getByLabelText("Arguments") as HTMLInputElement).value).toBe('--flag "" "two words"');
    expect((within(form).getByLabelText("Environment, one NAME=value a line") as HTMLTextAreaElement).value).toBe("A=1");
    fireEvent.click(within(form).getByRole("button", { name: "Save" }));
    await waitFor(() => expect(backend.actions.addOwn).toHaveBeenCalledWith({ id: "own-local", name: "Local", program: "llama", args: ["--flag", "", "two words"], env: { A: "1" } }));
  });

  it("shows the registry ten at a time, the focused agent first", async () => {
    const many = Array.from({ length: 25 }, (_, i) => registryAgent({ id: "a" + i, name: "Agent " + String(i).padStart(2, "0") }));
    await open(scripted(registryView(many)), null, "a24");
    expect(registryRows()).toHaveLength(10);
    expect(registryRows()[0]).toBe("Agent 24");
    fireEvent.click(screen.getByRole("button", { name: "Show 10 more of 25" }));
    fireEvent.click(screen.getByRole("button", { name: "Show 5 more of 25" }));
    expect(registryRows()).toHaveLength(25);
    expect(screen.queryByRole("button", { name: /^Show/ })).toBeNull();

    fireEvent.change(screen.getByRole("searchbox"), { target: { value: "agent 1" } });
    expect(registryRows()).toEqual(Array.from({ length: 10 }, (_, i) => "Agent 1" + i));
    fireEvent.change(screen.getByRole("searchbox"), { target: { value: "nobody" } });
    expect(screen.getByText("No agent here matches “nobody”.")).toBeTruthy();
    fireEvent.change(screen.getByRole("searchbox"), { target: { value: "" } });
    fireEvent.click(screen.getByRole("tab", { name: "Yours 0" }));
    expect(screen.getByText("No agents here.")).toBeTruthy();
  });

  it("says the registry is out of reach when it shows an older list", async () => {
    await open(scripted(registryView([zed], { source: "built-in", problem: "cannot reach the registry: timed out" })));
    const card = screen.getByRole("note");
    expect(card.textContent).toContain("The ACP Registry is out of reach");
    expect(card.textContent).toContain("This is its list as it was when this Quorvell was made. Agents that download need the network too");
    expect(within(card).getByText("cannot reach the registry: timed out")).toBeTruthy();
    expect(screen.getByText(/agents in the/).textContent).toContain(", as it was when this Quorvell was made.");
  });

  it("shows one Node.js card for the built-in agents that need it, in place of their notes", async () => {
    const builtIn = [
      choice("claude", { name: "Claude", available: false, note: "Needs Node.js: `npx` is not on the PATH" }),
      choice("codex", { name: "Codex", available: false, note: "Needs Node.js: `npx` is not on the PATH" }),
      choice("gemini", { name: "Gemini", note: "Signs in with `gemini`" }),
    ];
    await open(scripted(registryView([])), builtIn);
    expect(screen.getAllByText("Agents that run with npx need Node.js")).toHaveLength(1);
    expect(within(row("Claude")).queryByText(/Needs Node.js/)).toBeNull();
    expect(within(row("Gemini")).getByText("gemini").tagName).toBe("CODE");
  });
});

describe("AgentsDialog and the Agent list", () => {
  const claude = registryAgent({ id: "claude-acp", name: "Claude Code", builtIn: "claude" });
  const own = added({ id: "own-mine", name: "Mine", available: true, note: null });

  it("reads what runs here from the Agent list: the test agent alone when Quorvell runs it", async () => {
    await open(scripted(registryView([claude, registryAgent({ id: "amp", name: "Amp" })]), [own]), [choice("fake", { name: "Test agent" })]);
    expect(within(row("Claude Code")).getByText("Built in, but not in the Agent list while Quorvell runs its test agent")).toBeTruthy();
    expect(screen.getByRole("tab", { name: "Run here 0" })).toBeTruthy();
    expect(screen.getByRole("tab", { name: "Yours 0" })).toBeTruthy();
    expect(within(row("Mine")).getByText("Not in the Agent list while Quorvell runs its test agent.")).toBeTruthy();
    expect(within(row("Test agent")).getByText("built in")).toBeTruthy();
  });

  it("shows an added agent as the Agent list offers it, its way out inside this dialog", async () => {
    const offered = [
      choice("claude", { name: "Claude" }),
      choice("own-mine", { name: "Mine", source: "own", available: false, note: "my-agent is not found: change it under More agents." }),
    ];
    await open(scripted(registryView([claude]), [own]), offered);
    expect(within(row("Claude Code")).getByText("Built in")).toBeTruthy();
    expect(screen.getByRole("tab", { name: "Run here 1" })).toBeTruthy();
    expect(within(row("Mine")).getByText("my-agent is not found: change it with Change… below.")).toBeTruthy();
    expect((within(row("Mine")).getByRole("button", { name: "Try it" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("offers no Add for what the installer refuses or the built-in copy cannot locate", async () => {
    const unchecked = registryAgent({ id: "u", name: "Unchecked", runs: "download", command: "https://dl.test/u.tar.gz", checksum: false });
    const away = registryAgent({ id: "w", name: "Away", runs: null, command: null });
    await open(scripted(registryView([unchecked, away], { source: "built-in" })));
    expect(within(row("Unchecked")).getByText("Downloads from dl.test. The registry lists no checksum for it, and Quorvell installs no download it cannot check.")).toBeTruthy();
    expect(within(row("Away")).getByText("How it installs is listed only in the online ACP Registry: it can be added once Quorvell reaches it.")).toBeTruthy();
    for (const name of ["Unchecked", "Away"]) expect(within(row(name)).queryByRole("button", { name: "Add" })).toBeNull();
    expect(within(row("Away")).queryByText("1.0")).toBeNull();
    expect(screen.getByRole("tab", { name: "Run here 0" })).toBeTruthy();
  });
});

describe("TriedCard", () => {
  it.each([
    [tried({ name: null, version: null }), ["The agent answers over ACP.", "It starts each session fresh; a new session reads the stream's history.", "It takes no images.", "It does not say whether it takes Quorvell's tools; Quorvell offers them.", "It needs no sign-in, or keeps its own."]],
    [
      tried({ resumes: true, images: true, tools: true, signIn: ["Browser", "API key"], terminalSignIn: true }),
      ["mine 2.1 answers over ACP.", "It continues its sessions after a restart.", "It takes images and screenshots.", "It takes Quorvell's tools: stream info, review status, other streams.", "It signs in with: Browser, API key. When a turn stops for a sign-in, Sign in opens a terminal for it."],
    ],
    [tried({ tools: false, signIn: ["Key"] }), ["It does not take Quorvell's tools; Quorvell tells it about the stream in its first prompt.", "It signs in with: Key."]],
  ])("tells what the agent said", (view, lines) => {
    const { container } = render(<TriedCard tried={view} />);
    for (const line of lines) expect(container.textContent).toContain(line);
  });
});
