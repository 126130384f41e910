import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { FoldableTurn } from "../turns";
import { DetourLineDialog } from "./DetourLineDialog";
import { clockOf, FoldDialog, type FoldDialogProps, promptLine } from "./FoldDialog";
import { RedoDialog } from "./RedoDialog";

afterEach(cleanup);

const at = new Date(2026, 11, 18, 9, 5).getTime();
const turns: FoldableTurn[] = [
  { id: "t1", atMs: at, prompt: "Fetch the fonts\nfrom the mirror", stopped: "the network is down" },
  { id: "t2", atMs: at + 60_000, prompt: "", stopped: "cancelled" },
  { id: "t3", atMs: at + 120_000, prompt: "x".repeat(81), stopped: null },
];

function openFold(props: Partial<FoldDialogProps> = {}) {
  const all: FoldDialogProps = { turns, tail: true, canRedo: true, fold: vi.fn(async () => true), onClose: vi.fn(), ...props };
  render(<FoldDialog {...all} />);
  return all;
}

const button = (name: string | RegExp) => screen.getByRole("button", { name }) as HTMLButtonElement;
const checkbox = (name: string | RegExp) => screen.getByRole("checkbox", { name }) as HTMLInputElement;
const radios = () => screen.getAllByRole("radio") as HTMLInputElement[];

describe("FoldDialog", () => {
  it.each([
    ["a first line", "Fetch the fonts\nfrom the mirror", "Fetch the fonts"],
    ["blanks around it", "  Fix it  ", "Fix it"],
    ["nothing", "  \n", "(no prompt)"],
    ["80 characters", "y".repeat(80), "y".repeat(80)],
    ["81 characters", "y".repeat(81), "y".repeat(79) + "…"],
  ])("shows a prompt of %s as its line", (_name, prompt, line) => {
    expect(promptLine(prompt)).toBe(line);
  });

  it("lists each turn with its time, its prompt's line and why it stopped", () => {
    openFold();
    const dialog = screen.getByRole("dialog", { name: "Fold as a detour" });
    expect(dialog.textContent).toContain("folded under one line on what was wrong and what worked instead");
    const rows = [...dialog.querySelectorAll(".fold-turn")].map((row) => row.textContent);
    expect(rows).toEqual([
      `${clockOf(at)} · Fetch the fontsStopped: the network is down`,
      `${clockOf(at + 60_000)} · (no prompt)Stopped: cancelled`,
      `${clockOf(at + 120_000)} · ${"x".repeat(79)}…`,
    ]);
    expect(clockOf(at)).toMatch(/09.05/);
    expect(radios().map((radio) => radio.checked)).toEqual([true, false, false]);
  });

  it("names what it folds, and offers the redo only through the stream's last turn", () => {
    openFold();
    expect(button("Fold the turn")).toBeTruthy();
    expect(screen.queryByRole("checkbox")).toBeNull();
    fireEvent.click(radios()[1]);
    expect(button("Fold 2 turns")).toBeTruthy();
    fireEvent.click(radios()[2]);
    expect(button("Fold 3 turns")).toBeTruthy();
    fireEvent.click(checkbox("Then redo it cleanly"));
    expect(button("Fold and redo")).toBeTruthy();
    expect(checkbox(/what to try and what to avoid/).checked).toBe(true);
  });

  it.each([
    ["not the tail", { tail: false }],
    ["no redo in the backend", { canRedo: false }],
  ])("offers no redo when %s", (_name, props) => {
    openFold(props);
    fireEvent.click(radios()[2]);
    expect(screen.queryByRole("checkbox")).toBeNull();
  });

  it("folds the chosen turns, with the redo and its pitfalls choice, and closes", async () => {
    const props = openFold();
    fireEvent.click(radios()[2]);
    fireEvent.click(checkbox("Then redo it cleanly"));
    fireEvent.click(checkbox(/what to try and what to avoid/));
    await act(async () => fireEvent.click(button("Fold and redo")));
    expect(props.fold).toHaveBeenCalledWith(["t1", "t2", "t3"], { pitfalls: false });
    expect(props.onClose).toHaveBeenCalled();
  });

  it("shows the work running, ignores Escape meanwhile, and stays open when the fold fails", async () => {
    let settle!: (folded: boolean) => void;
    const props = openFold({ fold: vi.fn(() => new Promise<boolean>((resolve) => (settle = resolve))) });
    await act(async () => fireEvent.click(button("Fold the turn")));
    expect(button("Writing what they showed…").disabled).toBe(true);
    expect(button("Cancel").disabled).toBe(true);
    fireEvent.keyDown(document, { key: "Escape" });
    expect(props.onClose).not.toHaveBeenCalled();
    await act(async () => settle(false));
    expect(props.fold).toHaveBeenCalledWith(["t1"], null);
    expect(button("Fold the turn").disabled).toBe(false);
    expect(props.onClose).not.toHaveBeenCalled();
  });
});

describe("RedoDialog", () => {
  it.each([
    [1, "The turn is undone, their files put back"],
    [3, "The 3 turns are undone, their files put back"],
  ])("tells what %i turns go through", (count, text) => {
    render(<RedoDialog count={count} lesson="Use the mirror." redo={vi.fn(async () => true)} onClose={vi.fn()} />);
    const dialog = screen.getByRole("dialog", { name: "Redo cleanly" });
    expect(dialog.textContent).toContain(text);
    expect(dialog.querySelector("blockquote")?.textContent).toBe("Use the mirror.");
    expect(dialog.textContent).toContain("It spends the tokens of the work again. The undone turns stay in the detour.");
  });

  it("redoes with the pitfalls choice and closes once the redo started", async () => {
    const redo = vi.fn(async () => true);
    const onClose = vi.fn();
    render(<RedoDialog count={2} lesson="x" redo={redo} onClose={onClose} />);
    expect(checkbox(/what to try and what to avoid/).checked).toBe(true);
    fireEvent.click(checkbox(/what to try and what to avoid/));
    await act(async () => fireEvent.click(button("Undo and redo")));
    expect(redo).toHaveBeenCalledWith(false);
    expect(onClose).toHaveBeenCalled();
  });
});

describe("DetourLineDialog", () => {
  it("holds the line, saves it trimmed, and not while it is blank", async () => {
    const save = vi.fn(async () => true);
    render(<DetourLineDialog lesson="Old line." save={save} onClose={vi.fn()} />);
    const field = screen.getByLabelText("What the turns showed") as HTMLTextAreaElement;
    expect([field.value, document.activeElement === field]).toEqual(["Old line.", true]);
    fireEvent.change(field, { target: { value: "   " } });
    expect(button("Save").disabled).toBe(true);
    fireEvent.submit(field.form!);
    expect(save).not.toHaveBeenCalled();
    fireEvent.change(field, { target: { value: "  New line.  " } });
    await act(async () => fireEvent.click(button("Save")));
    expect(save).toHaveBeenCalledWith("New line.");
  });
});
