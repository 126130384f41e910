import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { BranchPicker } from "./BranchPicker";

afterEach(cleanup);

const local = (name: string) => ({ name, remote: false });

function pickFrom(names: string[], value = "", autoOpen = false) {
  const onChange = vi.fn();
  render(<BranchPicker branches={names.map(local)} value={value} onChange={onChange} label="Start from" autoOpen={autoOpen} />);
  const button = screen.getByRole("button", { name: "Start from" });
  return { onChange, button };
}

const search = () => screen.getByRole("searchbox", { name: "Find: Start from" });
const options = () => screen.queryAllByRole("option").map((row) => row.textContent);

describe("branch picker", () => {
  it("finds a branch by its query and picks the active row with the keys", () => {
    const { onChange, button } = pickFrom(["main", "prefix", "fix-login", "team/fix", "fix"], "main");
    expect(button.textContent).toBe("main ▾");
    fireEvent.click(button);
    expect(document.activeElement).toBe(search());
    fireEvent.change(search(), { target: { value: "fix" } });
    expect(options()).toEqual(["fix", "team/fix", "fix-login", "prefix"]);
    fireEvent.keyDown(search(), { key: "ArrowDown" });
    fireEvent.keyDown(search(), { key: "ArrowDown" });
    fireEvent.keyDown(search(), { key: "ArrowUp" });
    fireEvent.keyDown(search(), { key: "Enter" });
    expect([onChange.mock.calls, screen.queryByRole("listbox"), document.activeElement]).toEqual([[["team/fix"]], null, button]);
    // The query goes with the card.
    fireEvent.click(button);
    expect([(search() as HTMLInputElement).value, options().length]).toEqual(["", 5]);
  });

  it("says when nothing matches and how many more there are", () => {
    const many = Array.from({ length: 130 }, (_, at) => "topic-" + at);
    const { button } = pickFrom(many, "", true);
    expect(screen.getByRole("listbox").id).toBe("branches-start-from");
    expect([options().length, screen.getByText(/more:/).textContent]).toEqual([100, "30 more: type to find them."]);
    fireEvent.change(search(), { target: { value: "nope" } });
    expect(screen.getByText("No branch matches.")).toBeTruthy();
    fireEvent.mouseDown(document.body);
    expect([screen.queryByRole("listbox"), button.textContent]).toEqual([null, "Choose a branch ▾"]);
  });

  it("gives no change when the row picked is the value already", () => {
    const { onChange, button } = pickFrom(["main", "dev"], "main");
    fireEvent.click(button);
    const main = screen.getByRole("option", { name: "main" });
    expect(main.getAttribute("aria-selected")).toBe("true");
    fireEvent.click(main);
    expect([onChange.mock.calls, screen.queryByRole("listbox")]).toEqual([[], null]);
  });
});
