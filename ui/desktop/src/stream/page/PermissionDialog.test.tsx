import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { PermissionRequest } from "../../model/types";
import { PermissionDialog } from "./PermissionDialog";

afterEach(cleanup);

const request = (fields: Partial<PermissionRequest> = {}): PermissionRequest => ({
  id: "r1",
  stream: "s1",
  turn: "t1",
  callId: "c1",
  title: "Run npm install",
  toolKind: "execute",
  options: [
    { optionId: "no", name: "Reject", kind: "reject_once" },
    { optionId: "once", name: "Allow once", kind: "allow_once" },
    { optionId: "always", name: "Always allow", kind: "allow_always" },
  ],
  plan: null,
  ...fields,
});

describe("PermissionDialog", () => {
  it("puts the allowing options first, focuses the first and answers with the chosen one", () => {
    const onAnswer = vi.fn();
    render(<PermissionDialog request={request()} onAnswer={onAnswer} />);
    const dialog = screen.getByRole("alertdialog", { name: "Run npm install" });
    expect(dialog.getAttribute("aria-modal")).toBe("true");
    expect(dialog.textContent).toContain("The agent asks for permission to run a command");

    const buttons = screen.getAllByRole("button");
    expect(buttons.map((b) => b.textContent)).toEqual(["Allow once", "Always allow", "Reject"]);
    expect(buttons.map((b) => b.className)).toEqual(["primary", "primary", ""]);
    expect(document.activeElement).toBe(buttons[0]);

    fireEvent.click(buttons[1]);
    expect(onAnswer).toHaveBeenCalledWith("always");
  });

  it.each([
    ["a command", "execute", "Run npm install", "The agent asks for permission to run a command", "Run npm install"],
    ["a tool of the queue's check", "other", "report_check", "The agent asks for permission to use a tool", "Report check"],
    ["a tool of an MCP server", "other", "mcp__quorvell__report_check", "The agent asks for permission to use a tool", "Report check (quorvell)"],
    ["a kind of the agent's own", "browse", "Open the docs", "The agent asks for permission to use a tool", "Open the docs"],
    ["no kind", null, "Edit", "The agent asks for permission to use a tool", "Edit"],
  ])("says in words what it asks for: %s", (_, toolKind, title, asks, heading) => {
    render(<PermissionDialog request={request({ toolKind, title })} onAnswer={vi.fn()} />);
    const dialog = screen.getByRole("alertdialog", { name: heading });
    expect(dialog.querySelector("p")?.textContent).toBe(asks);
  });

  it("answers with no option on Escape, once", () => {
    const onAnswer = vi.fn();
    render(<PermissionDialog request={request({ toolKind: null })} onAnswer={onAnswer} />);
    expect(screen.getByRole("alertdialog").textContent).toContain("The agent asks for permission");
    fireEvent.keyDown(document, { key: "Escape" });
    fireEvent.keyDown(document, { key: "Escape" });
    expect(onAnswer).toHaveBeenCalledTimes(1);
    expect(onAnswer).toHaveBeenCalledWith(null);
  });

  it("ignores a click outside, and focuses the first option of the next request", () => {
    const onAnswer = vi.fn();
    const { rerender } = render(<PermissionDialog request={request()} onAnswer={onAnswer} />);
    fireEvent.mouseDown(document.querySelector(".overlay")!);
    fireEvent.click(document.querySelector(".overlay")!);
    expect(onAnswer).not.toHaveBeenCalled();

    fireEvent.click(screen.getByRole("button", { name: "Reject" }));
    rerender(<PermissionDialog request={request({ id: "r2", title: "Write src/app.ts" })} onAnswer={onAnswer} />);
    expect(document.activeElement?.textContent).toBe("Allow once");
    fireEvent.keyDown(document, { key: "Escape" });
    expect(onAnswer.mock.calls).toEqual([["no"], [null]]);
  });

  it("gives the focus back when it closes", () => {
    const before = document.createElement("button");
    document.body.append(before);
    before.focus();
    const { unmount } = render(<PermissionDialog request={request()} onAnswer={vi.fn()} />);
    expect(document.activeElement).not.toBe(before);
    unmount();
    expect(document.activeElement).toBe(before);
    before.remove();
  });
});
