import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { statusView } from "../git/fixtures";
import type { AppModel } from "../model/app";
import { makeModel } from "../stream/page/testModel";
import { commit, page } from "./fixtures";
import type { HistoryPage, StreamMatch } from "./historyRows";
import { HistoryTab } from "./HistoryTab";
import { TYPING_WAIT_MS } from "./useHistoryPages";

type Layers = Parameters<typeof makeModel>[0];

const branches = [
  { name: "main", current: true, remote: false, upstream: "origin/main" },
  { name: "feature", current: false, remote: false, upstream: null },
  { name: "origin/main", current: false, remote: true, upstream: null },
];

function modelWith(history: (workspace: string, query: unknown) => Promise<HistoryPage>, head: string, layers: Layers = {}): AppModel {
  return makeModel({
    ...layers,
    backend: { history: vi.fn(history) },
    nav: { workspace: "/work/app", ...layers.nav },
    checkout: { status: statusView({ branches, head }) },
  });
}

function mount(history: (workspace: string, query: unknown) => Promise<HistoryPage>, layers: Layers = {}) {
  const model = modelWith(history, "h1", layers);
  const view = render(<HistoryTab model={model} />);
  const calls = () => (model.backend.history as ReturnType<typeof vi.fn>).mock.calls;
  const lastQuery = () => calls().at(-1)?.[1] as Record<string, unknown>;
  return { model, view, calls, lastQuery };
}

const settle = () => act(async () => undefined);
// Past the wait after typing, on real timers.
const typingDone = () => act(async () => new Promise((resolve) => setTimeout(resolve, TYPING_WAIT_MS + 20)));

async function type(label: string, text: string) {
  await act(async () => fireEvent.change(screen.getByLabelText(label), { target: { value: text } }));
}

beforeEach(() => window.localStorage.clear());

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("reading the history's pages", () => {
  it("reads the first page 300 ms after the last key, and at once when only the branch changes", async () => {
    vi.useFakeTimers();
    const { calls, lastQuery } = mount(async () => page({ commits: [commit("a")] }));
    await settle();
    expect(calls()).toHaveLength(1);
    expect(lastQuery()).toEqual({ rev: "HEAD", text: "", author: "", path: "", beforeMs: null, onlyStreams: false, submodule: "", cursor: 0 });

    await type("Search commits and the streams behind them", "pa");
    await act(async () => vi.advanceTimersByTime(TYPING_WAIT_MS - 50));
    await type("Search commits and the streams behind them", "parser ");
    await act(async () => vi.advanceTimersByTime(TYPING_WAIT_MS - 50));
    expect(calls()).toHaveLength(1);
    await act(async () => vi.advanceTimersByTime(50));
    expect(calls()).toHaveLength(2);
    expect(lastQuery()).toMatchObject({ text: "parser", cursor: 0 });

    fireEvent.click(screen.getByRole("button", { name: "History of" }));
    expect(screen.getAllByRole("option").map((row) => row.textContent)).toEqual(["main (checked out)", "origin/main", "feature"]);
    await act(async () => fireEvent.click(screen.getByRole("option", { name: "feature" })));
    expect(calls()).toHaveLength(3);
    expect(lastQuery()).toMatchObject({ rev: "feature", text: "parser" });
  });

  it("reads the first page again with the same filters when the checkout gets a new HEAD", async () => {
    const history = async () => page({ commits: [commit("a")] });
    const { model, view, calls, lastQuery } = mount(history);
    await settle();
    await act(async () => fireEvent.click(screen.getByLabelText("Only commits with a stream")));
    expect(calls()).toHaveLength(2);
    const moved = { ...model, checkout: { ...model.checkout, status: { ...model.checkout.status!, head: "h2" } } };
    view.rerender(<HistoryTab model={moved} />);
    await settle();
    expect(calls()).toHaveLength(3);
    expect(lastQuery()).toMatchObject({ onlyStreams: true, cursor: 0 });
  });

  it("reads the first page again when the branch watcher names the stream of a commit HEAD already had", async () => {
    const { model, view, calls } = mount(async () => page({ commits: [commit("a")] }));
    await settle();
    expect(calls()).toHaveLength(1);
    const branchCommits = (streams: { id: string; title: string }[]) => ({ target: "origin/main", onRemote: [], commits: [commit("a", { streams })] });
    const unlinked = { ...model, checkout: { ...model.checkout, branchCommits: branchCommits([]) } } as AppModel;
    view.rerender(<HistoryTab model={unlinked} />);
    await settle();
    expect(calls()).toHaveLength(1);
    const linked = { ...model, checkout: { ...model.checkout, branchCommits: branchCommits([{ id: "s1", title: "Parser" }]) } } as AppModel;
    view.rerender(<HistoryTab model={linked} />);
    await settle();
    expect(calls()).toHaveLength(2);
  });

  it("appends an older page without listing a commit twice, and adds up what was searched", async () => {
    const { calls, lastQuery } = mount(async (_w, query) =>
      (query as { cursor: number }).cursor === 0
        ? page({ commits: [commit("a"), commit("b")], next: 2, read: 1200 })
        : page({ commits: [commit("b"), commit("c")], next: null, read: 34 }),
    );
    await settle();
    await act(async () => fireEvent.click(screen.getByLabelText("Only commits with a stream")));
    expect(screen.getByText((1200).toLocaleString() + " commits searched so far")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Search older commits" })));
    expect(lastQuery()).toMatchObject({ cursor: 2, onlyStreams: true });
    expect(calls()).toHaveLength(3);
    expect([...document.querySelectorAll(".history-commit .sha")].map((sha) => sha.textContent)).toEqual(["a", "b", "c"]);
    // The history is exhausted: no button to read more.
    expect(screen.queryByRole("button", { name: "Search older commits" })).toBeNull();
  });

  it("uses only the newest read's answer", async () => {
    const answers: ((page: HistoryPage) => void)[] = [];
    mount(() => new Promise((resolve) => answers.push(resolve)));
    await settle();
    await act(async () => fireEvent.click(screen.getByLabelText("Only commits with a stream")));
    expect(answers).toHaveLength(2);
    await act(async () => answers[1](page({ commits: [commit("new")] })));
    await act(async () => answers[0](page({ commits: [commit("old")] })));
    expect([...document.querySelectorAll(".history-commit .sha")].map((sha) => sha.textContent)).toEqual(["new"]);
  });

  it("shows a failure's text without its prefix and stops loading", async () => {
    mount(async () => {
      throw new Error("Error: git: bad revision 'nope'");
    });
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("git: bad revision 'nope'");
    expect(screen.queryByText("Loading…")).toBeNull();
  });
});

describe("what the History tab says when nothing is listed", () => {
  const cases: { name: string; answer: Partial<HistoryPage>; filter: boolean; text: string; button: string | null }[] = [
    { name: "an empty history", answer: {}, filter: false, text: "No commits to show.", button: null },
    { name: "a search that read everything", answer: { read: 40 }, filter: true, text: "No commits match.", button: null },
    {
      name: "a search with more to read",
      answer: { read: 20000, next: 20000 },
      filter: true,
      text: "No commits match among the " + (20000).toLocaleString() + " searched so far.",
      button: "Search older commits",
    },
  ];
  it.each(cases)("$name", async ({ answer, filter, text, button }) => {
    mount(async () => page(answer));
    await settle();
    if (filter) await act(async () => fireEvent.click(screen.getByLabelText("Only commits with a stream")));
    expect(document.querySelector(".history-none")?.textContent).toBe(text);
    expect(document.querySelector(".history-more button")?.textContent ?? null).toBe(button);
  });
});

describe("the History tab's filters and rows", () => {
  const ofStream = (sha: string) => commit(sha, { streams: [{ id: "s1", title: "Fix the parser" }] });

  it("folds one stream's commits into one row until “One row per stream” is unchecked, which outlives the window", async () => {
    const history = async () => page({ commits: [ofStream("a"), ofStream("b"), commit("c", { author: "Bo" })] });
    const first = mount(history);
    await settle();
    expect(screen.getByRole("button", { name: "▸ ◆ Fix the parser" })).toBeTruthy();
    expect(document.querySelectorAll(".history-commits > .history-commit")).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: "▸ ◆ Fix the parser" }));
    expect(document.querySelectorAll(".history-group-commits .history-commit")).toHaveLength(2);
    expect(document.querySelector(".history-group-commits .stream-badge")).toBeNull();

    fireEvent.click(screen.getByLabelText("One row per stream"));
    expect(document.querySelectorAll(".history-commits > .history-commit")).toHaveLength(3);
    first.view.unmount();

    mount(history);
    await settle();
    expect((screen.getByLabelText("One row per stream") as HTMLInputElement).checked).toBe(false);
    expect(document.querySelectorAll(".history-commits > .history-commit")).toHaveLength(3);
  });

  it("opens a commit's stream here, and one known only to the team server through it", async () => {
    const { model } = mount(async () => page({ commits: [ofStream("a"), commit("b", { streams: [{ id: "t9", title: "" }] })] }), {
      nav: { streams: [{ id: "s1" } as never] },
    });
    await settle();
    fireEvent.click(screen.getByLabelText("One row per stream"));
    fireEvent.click(screen.getByRole("button", { name: "◆ Fix the parser" }));
    expect(model.nav.showStream).toHaveBeenCalledWith("s1");
    fireEvent.click(screen.getByRole("button", { name: "◆ Untitled stream" }));
    expect(model.actions.openFromTeam).toHaveBeenCalledWith("t9");
  });

  it("takes in the whole chosen month through the month field", async () => {
    const { lastQuery } = mount(async () => page());
    await settle();
    await act(async () => fireEvent.change(screen.getByLabelText("Up to"), { target: { value: "2026-05" } }));
    expect(lastQuery()).toMatchObject({ beforeMs: new Date(2026, 5, 1).getTime() });
  });

  it("clears the search but keeps the chosen branch and the submodule", async () => {
    const { model, view, lastQuery } = mount(async () => page());
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "History of" }));
    await act(async () => fireEvent.click(screen.getByRole("option", { name: "feature" })));
    const asked = { ...model, changes: { ...model.changes, historyAsk: { path: "src/a.c", submodule: "lib" } } };
    view.rerender(<HistoryTab model={asked} />);
    await type("Author", "ada");
    expect(screen.getByText("lib")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Clear search" })));
    await typingDone();
    expect(lastQuery()).toMatchObject({ rev: "feature", submodule: "lib", path: "", author: "", text: "" });
    expect(screen.queryByRole("button", { name: "Clear search" })).toBeNull();

    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Back to the top level" })));
    await typingDone();
    expect(lastQuery()).toMatchObject({ rev: "feature", submodule: "", path: "" });
  });
});

describe("the streams that mention the words", () => {
  const match = (at: number, fields: Partial<StreamMatch> = {}): StreamMatch => ({
    id: "m" + at,
    title: "Match " + at,
    owner: null,
    landed: false,
    here: true,
    kind: "prompt",
    snippet: "the parser " + at,
    atMs: 0,
    ...fields,
  });

  it("lists five at first, all on request, and opens a local one here and a server's one through the team server", async () => {
    const streams = [match(1), match(2, { here: false, title: "" }), ...[3, 4, 5, 6, 7].map((at) => match(at))];
    const { model } = mount(async () => page({ streams, offline: true }));
    await settle();
    expect(screen.getByText("The team server is not reachable, so only the streams on this computer were searched.")).toBeTruthy();
    await type("Search commits and the streams behind them", " parser ");
    await typingDone();
    expect(screen.getByRole("heading").textContent).toBe("Streams that mention “parser” 7");
    expect(document.querySelectorAll(".history-stream")).toHaveLength(5);
    fireEvent.click(screen.getByRole("button", { name: "Show all 7" }));
    expect(document.querySelectorAll(".history-stream")).toHaveLength(7);
    fireEvent.click(screen.getByRole("button", { name: "Show fewer" }));
    expect(document.querySelectorAll(".history-stream")).toHaveLength(5);

    fireEvent.click(screen.getByRole("button", { name: "Match 1" }));
    expect(model.nav.showStream).toHaveBeenCalledWith("m1");
    fireEvent.click(screen.getByRole("button", { name: "Untitled stream" }));
    expect(model.actions.openFromTeam).toHaveBeenCalledWith("m2");
  });
});
