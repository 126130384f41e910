import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { Backend } from "../model/app";
import { makeModel } from "../stream/page/testModel";
import { StatusFooter } from "./StatusFooter";

beforeEach(() => localStorage.clear());
afterEach(cleanup);

const REVIEW = "Reviews, comments and questions on my streams";
const KEEP = "Keep it on screen until I close it";

// A program that shows notices and opens pages, and a page with the user guide, so
// that the footer has the notices and the feedback menus and the guide's button.
const serving = () => makeModel({ backend: { showNotice: vi.fn(), openUrl: vi.fn() }, views: { guide: () => null } });

// The details element tells of its toggle in a later task.
function openMenu() {
  fireEvent.click(screen.getByTitle("Notifications"));
  return screen.findByRole("group", { name: "Notify me when" });
}

describe("the notices menu", () => {
  it("sits between the feedback menu and the user guide, except on the web backend", () => {
    const { container, rerender } = render(<StatusFooter model={serving()} />);
    const order = [...container.querySelectorAll("footer.status > *")].map((el) => el.getAttribute("title") ?? el.querySelector("[title]")?.getAttribute("title"));
    expect(order.slice(1, 4)).toEqual(["Report a bug or an idea", "Notifications", "User guide"]);
    rerender(<StatusFooter model={makeModel({ backend: { kind: "web", showNotice: vi.fn() } as unknown as Backend })} />);
    expect(container.querySelector(".notices-menu")).toBeNull();
  });

  it("lists the kinds in order, all on and none kept when nothing is stored, with the note", async () => {
    localStorage.setItem("notices:check", "on");
    render(<StatusFooter model={serving()} />);
    const panel = await openMenu();
    const kinds = [...panel.querySelectorAll(".notice-kind > label:not(.notice-keep)")];
    expect(kinds.map((label) => [label.textContent, (label.querySelector("input") as HTMLInputElement).checked])).toEqual([
      ["My agent finishes a turn or asks for permission", true],
      [REVIEW, true],
      ["Checks, the merge queue and landing", true],
      ["Streams I review: a review asked, a change since, a reply to me", true],
    ]);
    expect(within(panel).getAllByLabelText(KEEP).map((box) => (box as HTMLInputElement).checked)).toEqual([false, false, false, false]);
    expect(panel.querySelector(".menu-note")?.textContent).toBe(
      "Notices come from the system, while Quorvell is open, for what happens after it opened. None comes for the stream you are looking at. Click one to open its stream; it goes away once you have opened the stream.",
    );
  });

  it("stores each choice at once, and a kind turned off keeps its keep choice hidden until it is on again", async () => {
    render(<StatusFooter model={serving()} />);
    const panel = await openMenu();
    const block = screen.getByLabelText(REVIEW).closest(".notice-kind") as HTMLElement;
    fireEvent.click(within(block).getByLabelText(KEEP));
    expect(localStorage.getItem("notices:review:keep")).toBe("on");
    fireEvent.click(screen.getByLabelText(REVIEW));
    expect([localStorage.getItem("notices:review"), within(block).queryByLabelText(KEEP)]).toEqual(["off", null]);
    fireEvent.click(screen.getByLabelText(REVIEW));
    expect(localStorage.getItem("notices:review")).toBeNull();
    const keep = within(block).getByLabelText(KEEP) as HTMLInputElement;
    expect(keep.checked).toBe(true);
    fireEvent.click(keep);
    expect(localStorage.getItem("notices:review:keep")).toBeNull();
    expect(within(panel).getAllByRole("checkbox")).toHaveLength(8);
  });
});
