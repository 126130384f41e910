import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { branchLine, foundLine, QUERY_WAIT_MS, streamTag, TeamBrowser, type BrowsedStream, type BrowsePage, type TeamBrowserProps } from "./TeamBrowser";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const stream = (id: string, fields: Partial<BrowsedStream> = {}): BrowsedStream => ({
  id,
  title: "Stream " + id,
  project: null,
  head: 12,
  updatedMs: new Date(2026, 11, 19, 9, 5).getTime(),
  owner: "ada",
  ownerHandle: "ada",
  visibility: "invited",
  members: [],
  branch: null,
  target: null,
  landed: false,
  review: null,
  hidden: false,
  ...fields,
});
const page = (streams: BrowsedStream[], more = false, found: BrowsePage["found"] = []): BrowsePage => ({ streams, total: streams.length, more, found });

function open(props: Partial<TeamBrowserProps> = {}) {
  const all: TeamBrowserProps = {
    local: [],
    projects: [],
    me: "bo",
    browse: vi.fn(async () => page([])),
    add: vi.fn(async () => true),
    open: vi.fn(),
    ...props,
  };
  render(<TeamBrowser {...all} />);
  return all;
}
const settle = () => act(async () => undefined);
const row = (title: string) => screen.getByRole("button", { name: title }).closest("li")!;

describe("the browser's rows", () => {
  it.each([
    ["landed before anything else", { landed: true, review: "needs_you" }, "landed", "ok"],
    ["needs you", { review: "needs_you", members: ["bo"] }, "needs your review", "accent"],
    ["approved", { review: "approved" }, "you approved", "ok"],
    ["changes asked for", { review: "changes_requested" }, "you asked for changes", "warn"],
    ["with reviewers", { members: ["bo", "cy"] }, "2 reviewing", null],
    ["open to the team", { visibility: "team" }, "open to the team", null],
    ["private otherwise", {}, "private", null],
  ])("tags a stream %s", (_, fields, text, tone) => expect(streamTag(stream("s", fields))).toEqual({ text, tone }));

  it.each([
    ["prompt", "In a prompt: fix the parser"],
    ["agent_message", "In the agent's answer: fix the parser"],
    ["comment", "In a comment: fix the parser"],
    ["chat", "In a note: fix the parser"],
    ["title", "In the title: fix the parser"],
    ["other", "In the stream: fix the parser"],
  ])("tells where a search found %s", (kind, line) => expect(foundLine({ stream: "s", kind, snippet: "fix the parser" })).toBe(line));

  it.each([
    [null, "origin/main", null],
    ["fix", null, "fix"],
    ["fix", "origin/release/2", "fix → release/2"],
  ])("branch %s onto %s", (branch, target, line) => expect(branchLine(branch, target)).toBe(line));
});

describe("TeamBrowser", () => {
  it("asks for the review section at once, and shows the rows with their facts and buttons", async () => {
    const streams = [
      stream("a", { title: "", review: "needs_you", project: "p1", branch: "fix", target: "origin/main" }),
      stream("b", { owner: "bo", ownerHandle: "bo" }),
      stream("c", { owner: "cy", ownerHandle: null }),
      stream("d"),
    ];
    const props = open({
      browse: vi.fn(async () => page(streams, false, [{ stream: "a", kind: "prompt", snippet: "…the parser…" }])),
      projects: [{ id: "p1", name: "app" }],
      local: [{ id: "c", hidden: false }, { id: "d", hidden: true }],
    });
    await settle();
    expect(props.browse).toHaveBeenCalledWith("", "review", 0);
    expect(row("Untitled stream").textContent).toContain("needs your review");
    expect(row("Untitled stream").textContent).toContain("by ada · app · fix → main · 12 events · updated 09:05");
    expect(row("Untitled stream").textContent).toContain("In a prompt: …the parser…");
    const actions = ["Untitled stream", "Stream b", "Stream c", "Stream d"].map((title) => [...row(title).querySelectorAll("button")].at(-1)!.textContent);
    expect(actions).toEqual(["Add to the sidebar", "Bring back", "In the sidebar · open", "Show in the sidebar"]);
    expect(row("Stream b").textContent).toContain("yours");
    expect(row("Stream c").textContent).toContain("by someone");
    expect(screen.getByRole("tab", { name: /In review/ }).textContent).toBe("In review4");
    expect(screen.getByText("That is all of them.")).toBeTruthy();
  });

  it.each([
    ["review", "", "Nothing is in review."],
    ["landed", "", "Nothing has landed yet."],
    ["shared", "zed", "No stream matches."],
  ])("an empty first page of %s with the query %j reads %s", async (section, query, text) => {
    vi.useFakeTimers();
    open();
    fireEvent.click(screen.getByRole("tab", { name: { review: "In review", shared: "Shared", landed: "Landed" }[section] }));
    if (query) fireEvent.change(screen.getByLabelText("Find a stream"), { target: { value: query } });
    await act(async () => vi.advanceTimersByTime(QUERY_WAIT_MS));
    expect(screen.getByText(text)).toBeTruthy();
  });

  it("sends one trimmed search once the typing rests, and none for blanks around the same words", async () => {
    vi.useFakeTimers();
    const props = open();
    await act(async () => undefined);
    const field = screen.getByLabelText("Find a stream");
    for (const text of ["p", "pa", " parser "]) fireEvent.change(field, { target: { value: text } });
    await act(async () => vi.advanceTimersByTime(QUERY_WAIT_MS - 1));
    expect(props.browse).toHaveBeenCalledTimes(1);
    await act(async () => vi.advanceTimersByTime(1));
    fireEvent.change(field, { target: { value: "parser  " } });
    await act(async () => vi.advanceTimersByTime(QUERY_WAIT_MS));
    expect((props.browse as ReturnType<typeof vi.fn>).mock.calls).toEqual([
      ["", "review", 0],
      ["parser", "review", 0],
    ]);
  });

  it("drops the answer of a section left while it loaded", async () => {
    const answers: ((page: BrowsePage) => void)[] = [];
    open({ browse: vi.fn(() => new Promise<BrowsePage>((resolve) => answers.push(resolve))) });
    fireEvent.click(screen.getByRole("tab", { name: "Landed" }));
    await act(async () => answers[1]!(page([stream("landed-one", { landed: true })])));
    await act(async () => answers[0]!(page([stream("in-review")])));
    expect([screen.queryByText("Stream in-review"), screen.getByText("Stream landed-one")]).toEqual([null, expect.anything()]);
  });

  it("asks for the next page when the end of the list comes into view, and keeps the rows when it fails", async () => {
    let seen!: (entries: { isIntersecting: boolean }[]) => void;
    vi.stubGlobal(
      "IntersectionObserver",
      class {
        constructor(callback: typeof seen) {
          seen = callback;
        }
        observe() {}
        disconnect() {}
      },
    );
    const browse = vi.fn(async (_q: string, _s: string, offset: number) =>
      offset === 0 ? page([stream("a"), stream("b")], true) : Promise.reject(new Error("cannot reach the team server: refused")),
    );
    open({ browse });
    await settle();
    expect(screen.queryByText("That is all of them.")).toBeNull();
    await act(async () => seen([{ isIntersecting: true }]));
    expect(browse).toHaveBeenLastCalledWith("", "review", 2);
    expect([screen.getByRole("alert").textContent, screen.getByText("Stream a"), screen.getByText("Stream b")]).toEqual([
      "cannot reach the team server: refused",
      expect.anything(),
      expect.anything(),
    ]);
  });

  it("adds one stream at a time, and opens a stream from its title", async () => {
    let added!: () => void;
    const add = vi.fn(() => new Promise<boolean>((resolve) => (added = () => resolve(true))));
    const props = open({ add, browse: vi.fn(async () => page([stream("a"), stream("b")])) });
    await settle();
    fireEvent.click(screen.getAllByRole("button", { name: "Add to the sidebar" })[0]!);
    expect([screen.getByRole("button", { name: "Adding…" }).hasAttribute("disabled"), (screen.getByRole("button", { name: "Add to the sidebar" }) as HTMLButtonElement).disabled]).toEqual([true, true]);
    await act(async () => added());
    expect(add).toHaveBeenCalledWith("a");
    fireEvent.click(screen.getByRole("button", { name: "Stream b" }));
    expect(props.open).toHaveBeenCalledWith("b");
  });
});
