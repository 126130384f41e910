import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { MoveStreamDialog, type MoveStreamDialogProps } from "./MoveStreamDialog";

afterEach(cleanup);

function open(props: Partial<MoveStreamDialogProps> = {}) {
  const all: MoveStreamDialogProps = { mode: "create", openCheckout: "/work/app", move: vi.fn(async () => true), onClose: vi.fn(), ...props };
  render(<MoveStreamDialog {...all} />);
  return all;
}

const folder = () => screen.getByPlaceholderText("The folder's full path") as HTMLInputElement;
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

describe("MoveStreamDialog", () => {
  it.each([
    ["create", "/work/app", "Create a git repository", "Create and move the stream", "A folder that is no git repository yet becomes one", false],
    ["use", "/work/app", "Use an existing checkout", "Move the stream here", "A git checkout opens as it is.", true],
    ["use", null, "Use an existing checkout", "Move the stream here", "A git checkout opens as it is.", false],
  ] as const)("in mode %s with the checkout %s open", (mode, openCheckout, heading, action, hint, choices) => {
    open({ mode, openCheckout });
    const dialog = screen.getByRole("dialog", { name: heading });
    expect(dialog.textContent).toContain(
      "The stream moves there with its history, and follows the checkout's branch. Its commits, changes and review show from then on.",
    );
    expect(dialog.textContent).toContain(hint);
    expect(screen.queryByRole("radio", { name: /The open checkout/ }) !== null).toBe(choices);
    // With the open checkout chosen there is a folder to move to at once.
    expect(button(action).disabled).toBe(!choices);
  });

  it("stays disabled while the folder is blank, and moves to the trimmed folder", async () => {
    const props = open();
    fireEvent.change(folder(), { target: { value: "   " } });
    expect(button("Create and move the stream").disabled).toBe(true);
    fireEvent.change(folder(), { target: { value: " /home/ann/notes " } });
    await act(async () => fireEvent.click(button("Create and move the stream")));
    expect(props.move).toHaveBeenCalledWith("/home/ann/notes");
  });

  it("moves to the open checkout, or to another folder once one is typed or chosen", async () => {
    const pickFolder = vi.fn(async () => "/home/ann/other");
    // Each move is refused, so that the dialog stays for the next one.
    const props = open({ mode: "use", pickFolder, move: vi.fn(async () => false) });
    await act(async () => fireEvent.click(button("Move the stream here")));
    expect(props.move).toHaveBeenLastCalledWith("/work/app");

    fireEvent.change(folder(), { target: { value: "/home/ann/typed" } });
    expect((screen.getByRole("radio", { name: "Another folder" }) as HTMLInputElement).checked).toBe(true);
    fireEvent.click(screen.getByRole("radio", { name: /The open checkout/ }));
    await act(async () => fireEvent.click(button("Choose…")));
    expect([folder().value, (screen.getByRole("radio", { name: "Another folder" }) as HTMLInputElement).checked]).toEqual(["/home/ann/other", true]);
    await act(async () => fireEvent.click(button("Move the stream here")));
    expect(props.move).toHaveBeenLastCalledWith("/home/ann/other");
  });

  it("shows the move running, closes on Escape meanwhile, and takes a failed move back", async () => {
    let settle!: (moved: boolean) => void;
    const props = open({ mode: "use", move: vi.fn(() => new Promise<boolean>((resolve) => (settle = resolve))) });
    fireEvent.click(button("Move the stream here"));
    expect(button("Moving…").disabled).toBe(true);
    expect(button("Cancel").disabled).toBe(false);
    fireEvent.keyDown(document, { key: "Escape" });
    expect(props.onClose).toHaveBeenCalledTimes(1);
    await act(async () => settle(false));
    expect(button("Move the stream here").disabled).toBe(false);
  });
});
