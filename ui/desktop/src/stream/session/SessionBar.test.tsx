import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { AgentChoice, SessionView } from "../../model/types";
import { SessionBar } from "./SessionBar";
import type { SessionBarProps } from "./SessionBar";

afterEach(cleanup);

const agent = (id: string, name: string, fields: Partial<AgentChoice> = {}): AgentChoice => ({
  id,
  name,
  source: "built-in",
  available: true,
  note: null,
  ...fields,
});

const MODEL = {
  id: "model",
  name: "Model",
  description: "Which model answers",
  type: "select",
  current: "fake-fast",
  choices: [
    { value: "fake-fast", name: "Fake Fast", description: null, group: null },
    { value: "fake-smart", name: "Fake Smart", description: "Slower", group: null },
  ],
};
const FAST = { id: "fast", name: "Fast mode", description: null, type: "boolean", current: false };

const session = (fields: Partial<SessionView> = {}): SessionView => ({
  stream: "s1",
  session: "sess",
  agent: "Scripted",
  config: [MODEL, FAST],
  usage: null,
  acceptsImages: false,
  acceptsFiles: false,
  started: true,
  agentId: "claude",
  agents: [agent("claude", "Claude"), agent("codex", "Codex"), agent("mine", "Mine", { source: "own" })],
  ...fields,
});

function renderBar(props: Partial<SessionBarProps> = {}) {
  const all: SessionBarProps = { session: session(), loading: false, busy: false, onChange: vi.fn(), onAgent: vi.fn(), ...props };
  render(<SessionBar {...all} />);
  return all;
}

const agentList = () => screen.getByLabelText("Agent") as HTMLSelectElement;

describe("SessionBar", () => {
  it("reads only that the agent starts while there is no session", () => {
    renderBar({ session: null, loading: true });
    expect(document.querySelector(".session-bar")?.textContent).toBe("Starting the agent…");
  });

  it("shows no Agent list for one offered agent without a registry", () => {
    renderBar({ session: session({ agents: [agent("claude", "Claude")] }) });
    expect(screen.queryByLabelText("Agent")).toBeNull();
  });

  it("offers a removed agent as the current entry that cannot be chosen, and marks agents that need setting up", () => {
    renderBar({
      session: session({ agentId: "gone", agents: [agent("claude", "Claude"), agent("codex", "Codex", { available: false, note: "sign in" })] }),
    });
    const options = [...agentList().options];
    expect(options.map((o) => [o.textContent, o.disabled])).toEqual([
      ["gone (removed)", true],
      ["Claude", false],
      ["Codex (needs setting up)", true],
    ]);
    expect(agentList().value).toBe("gone");
  });

  it("puts the user's own agents under their heading", () => {
    renderBar();
    const group = agentList().querySelector("optgroup");
    expect(group?.label).toBe("Your own");
    expect(within(group as HTMLElement).getAllByRole("option").map((o) => o.textContent)).toEqual(["Mine"]);
  });

  it("asks before switching to another agent and switches only on yes", () => {
    const { onAgent } = renderBar();
    fireEvent.change(agentList(), { target: { value: "codex" } });
    expect(agentList().value).toBe("claude");
    expect(screen.getByRole("group", { name: "Switch the agent" }).textContent).toContain(
      "Switch this stream to Codex? It starts with the stream's history on the next prompt.",
    );
    fireEvent.click(screen.getByRole("button", { name: "Keep Claude" }));
    expect(onAgent).not.toHaveBeenCalled();

    fireEvent.change(agentList(), { target: { value: "codex" } });
    fireEvent.click(screen.getByRole("button", { name: "Switch" }));
    expect(onAgent).toHaveBeenCalledWith("codex");
    expect(screen.queryByRole("group", { name: "Switch the agent" })).toBeNull();
  });

  it("chooses the current agent again without asking", () => {
    const { onAgent } = renderBar();
    fireEvent.change(agentList(), { target: { value: "claude" } });
    expect(onAgent).toHaveBeenCalledWith("claude");
  });

  it("hands a setting's new value on: a choice's value, a switch's state", () => {
    const { onChange } = renderBar();
    const model = screen.getByLabelText("Model") as HTMLSelectElement;
    expect(model.value).toBe("fake-fast");
    fireEvent.change(model, { target: { value: "fake-smart" } });
    fireEvent.click(screen.getByLabelText("Fast mode"));
    expect(onChange).toHaveBeenNthCalledWith(1, "model", "fake-smart");
    expect(onChange).toHaveBeenNthCalledWith(2, "fast", true);
  });

  it("holds every control while the agent works", () => {
    renderBar({ busy: true });
    for (const label of ["Agent", "Model", "Fast mode"]) expect((screen.getByLabelText(label) as HTMLInputElement).disabled).toBe(true);
  });

  it("says the settings come with the agent's first start", () => {
    renderBar({ session: session({ config: [], started: false }) });
    expect(screen.getByText("The agent's settings show once it has started for the first time.")).toBeTruthy();
  });

  it("offers to compress a large context, without the link while the agent works", () => {
    const usage = (contextUsed: number) => ({ contextUsed, contextSize: 200_000, cost: null, currency: null, rateLimit: null });
    const cases: [number, boolean, boolean, boolean][] = [
      [149_999, false, false, false],
      [150_000, false, true, true],
      [150_000, true, true, false],
    ];
    for (const [used, busy, note, link] of cases) {
      renderBar({ session: session({ usage: usage(used) }), busy, onCompress: busy ? undefined : vi.fn() });
      expect(!!screen.queryByText(/^Every tool call reads/)).toBe(note);
      expect(!!screen.queryByRole("button", { name: "Compress the context" })).toBe(link);
      cleanup();
    }
  });

  it("shows an empty bar for a context of no size", () => {
    renderBar({ session: session({ usage: { contextUsed: 5, contextSize: 0, rateLimit: null } }) });
    expect(screen.getByRole("meter", { name: "Context used" }).getAttribute("aria-valuenow")).toBe("0");
  });
});
