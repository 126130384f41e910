import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { editOf, fileDiff, madeBy, planEntry, step } from "./fixtures";
import { hunkKey } from "./explain";
import { BehindLineCard, HunkCard, MadeByCard, type FileOrigins } from "./OriginCards";
import { parsePatch } from "./patch";
import type { StepView } from "./types";

const patch = "@@ -1,1 +1,2 @@\n keep();\n+readGauge(raw);\n";
const rows = parsePatch(patch).rows;

// Turn t2's second edit wrote the line; its first did not.
const writer = madeBy({ edits: [editOf({ title: "Write gauge.cpp", newText: "readGauge(raw);" }), editOf({ title: "Edit gauge.cpp", newText: "other" })] });

function card(steps: () => Promise<StepView[]>) {
  const origins: FileOrigins = {
    path: "gauge.cpp",
    records: [writer],
    why: { path: "gauge.cpp", about: null, kept: new Map(), records: [writer], turnPatch: async () => "", steps },
  };
  render(<BehindLineCard origins={origins} rows={rows} row={2} onClose={() => undefined} />);
  return screen.getByRole("region", { name: "Behind this line" });
}

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("the card behind a line", () => {
  it("names the turn whose step added the line, and the edit of it that holds the line", async () => {
    const shown = card(async () => [step("t2", [fileDiff("gauge.cpp", { patch })], { atMs: Date.UTC(2026, 0, 1, 9, 5) })]);
    expect(shown.textContent).toContain("Looking through the stream's turns…");
    await screen.findByText(/^Added in turn \d\d:\d\d$/);
    expect(shown.textContent).toContain("ana asked · Write gauge.cpp");
  });

  it("tags a line no step of the stream made, as a rebase brings one, outside the stream", async () => {
    const shown = card(async () => [step("t2", [fileDiff("gauge.cpp", { patch: "@@ -0,0 +1 @@\n+otherCall();\n" })])]);
    await screen.findByText("outside the stream");
    expect(shown.textContent).toContain("No turn or edit of this stream adds this line as it reads now: it may come from a rebase, or a commit made outside the stream.");
  });

  it("gives up on steps that never come after 150 seconds", async () => {
    vi.useFakeTimers();
    const shown = card(() => new Promise<StepView[]>(() => undefined));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(150_000);
    });
    expect(shown.textContent).toContain("Could not read the stream's steps: no answer came within 150 seconds");
  });
});

describe("the made-by card", () => {
  it("shows, open while no why is known, what an earlier step said of the file", async () => {
    const sentence = "Next add a readGauge function that scales the raw gauge count.";
    const origins: FileOrigins = { path: "gauge.cpp", records: [madeBy()], plan: async () => [planEntry(sentence)], openPlan: vi.fn() };
    render(<MadeByCard origins={origins} patch={patch} onClose={() => undefined} />);
    const said = (await screen.findByText(sentence)).closest("details")!;
    expect(said.open).toBe(true);
    expect(said.textContent).toContain("names this code");
    act(() => screen.getByRole("button", { name: "Go to it in “Plan gauges”" }).click());
    expect(origins.openPlan).toHaveBeenCalledWith(expect.objectContaining({ event: "e1" }));
  });
});

describe("the hunk card", () => {
  it("shows an answer as text, never as markup, with the list of its groups", async () => {
    const answer = JSON.stringify({
      hunks: [{ why: "<script>alert(1)</script>", groups: [{ first: "+2", why: "<b>reads</b> it" }, { first: "+2", why: "again" }] }],
    });
    const kept = new Map([[hunkKey("gauge.cpp", rows.slice(1)), answer]]);
    const origins: FileOrigins = { path: "gauge.cpp", records: [writer], why: { path: "gauge.cpp", about: null, kept, records: [writer], turnPatch: async () => "" } };
    render(<HunkCard made={writer} edit={writer.edits[0]} origins={origins} rows={rows} row={1} onClose={() => undefined} />);
    const card = screen.getByRole("region", { name: "Behind this change" });
    await screen.findByText("<script>alert(1)</script>");
    expect(card.querySelector("script, b")).toBeNull();
    expect(card.textContent).toContain("Why each group of lines changed");
    expect(card.textContent).toContain("<b>reads</b> it");
  });
});
