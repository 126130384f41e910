import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { AgentChoice } from "../../model/types";
import { NextStepDialog } from "./NextStepDialog";

afterEach(cleanup);

const agent = (id: string, available = true): AgentChoice => ({ id, name: id[0]!.toUpperCase() + id.slice(1), source: "built-in", available, note: null });

function open(agents: AgentChoice[], current = "claude", start = vi.fn(async () => true)) {
  const onClose = vi.fn();
  render(<NextStepDialog branch="notes" title="Plan the notes" agents={agents} current={current} start={start} onClose={onClose} />);
  return { start, onClose, dialog: screen.getByRole("dialog", { name: "Next step on notes" }) };
}

describe("the next-step dialog", () => {
  it("tells what the new step takes over, with the chips and the two beginnings", () => {
    const { dialog } = open([]);
    expect(dialog.textContent).toContain("A new stream takes the branch over from “Plan the notes”: its commits from now on, its review and its landing.");
    expect(["Plan", "Build", "Review"].map((name) => screen.getByRole("button", { name }).getAttribute("title"))).toEqual([
      "Work out what to do and how",
      "Do it, from the plan's decisions",
      "Review the branch with a fresh eye",
    ]);
    expect((screen.getByLabelText(/What came before/) as HTMLInputElement).checked).toBe(true);
    expect((screen.getByLabelText(/A clean start/) as HTMLInputElement).checked).toBe(false);
    expect(document.activeElement).toBe(screen.getByLabelText("What the step is for"));
  });

  it("fills the field from a chip, marks it, and a Review begins clean", () => {
    open([]);
    fireEvent.click(screen.getByRole("button", { name: "Review" }));
    expect((screen.getByLabelText("What the step is for") as HTMLInputElement).value).toBe("Review");
    expect(screen.getByRole("button", { name: "Review" }).getAttribute("aria-pressed")).toBe("true");
    expect((screen.getByLabelText(/A clean start/) as HTMLInputElement).checked).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Build" }));
    expect((screen.getByLabelText(/What came before/) as HTMLInputElement).checked).toBe(true);
  });

  it.each([
    ["the stream's agent among several", [agent("claude"), agent("codex")], "claude", true, "claude"],
    ["the first available when the stream's is not", [agent("claude", false), agent("codex"), agent("gemini")], "claude", true, "codex"],
    ["the one available agent, with no list", [agent("claude"), agent("codex", false)], "codex", false, "claude"],
    ["none when no agent is known", [], "claude", false, null],
  ])("starts with %s", async (_, agents, current, listed, chosen) => {
    const { start, onClose } = open(agents, current);
    expect(screen.queryByLabelText("Agent") !== null).toBe(listed);
    fireEvent.change(screen.getByLabelText("What the step is for"), { target: { value: "  Build it  " } });
    fireEvent.click(screen.getByLabelText(/A clean start/));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Start the next step" })));
    expect(start).toHaveBeenCalledWith("Build it", false, chosen);
    expect(onClose).toHaveBeenCalled();
  });

  it("starts nothing while the field is blank, and stays open when the start fails", async () => {
    const { start, onClose } = open([agent("claude"), agent("codex")], "claude", vi.fn(async () => false));
    const button = screen.getByRole("button", { name: "Start the next step" });
    fireEvent.change(screen.getByLabelText("What the step is for"), { target: { value: "   " } });
    expect(button.hasAttribute("disabled")).toBe(true);
    fireEvent.change(screen.getByLabelText("What the step is for"), { target: { value: "Plan" } });
    fireEvent.change(screen.getByLabelText("Agent"), { target: { value: "codex" } });
    await act(async () => fireEvent.click(button));
    expect(start).toHaveBeenCalledWith("Plan", true, "codex");
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByRole("button", { name: "Start the next step" }).hasAttribute("disabled")).toBe(false);
  });
});
