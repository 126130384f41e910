import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { ArchitectureView } from "./ArchitectureView";
import { bigMap, edge, emptyCode, finding, module, nodeCode, view } from "./fixtures";
import { architectureLoads } from "./loads";
import type { ArchitectureLoaders, CodeView, ReadProgress, View } from "./types";

afterEach(cleanup);

let keys = 0;
// Each test reads its own target, as the window's one set of readings is shared.
const freshKey = () => "test:" + ++keys;

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((yes, no) => ((resolve = yes), (reject = no)));
  return { promise, resolve, reject };
}

function show(loaders: ArchitectureLoaders, more: { ends?: boolean; loadKey?: string; emptyText?: string } = {}) {
  const props = { loadKey: more.loadKey ?? freshKey(), loaders, ends: more.ends ?? true, emptyText: more.emptyText ?? "Nothing to draw." };
  const drawn = render(<ArchitectureView {...props} />);
  return { ...drawn, props };
}

const cardNames = () => [...document.querySelectorAll(".arch-card")].map((el) => el.getAttribute("aria-label"));
const card = (name: string) => screen.getAllByRole("button", { name }).find((el) => el.tagName === "g")!;

const planted = view(
  [
    module("cargo:crates/app", { name: "app", kind: "app", level: 2, change: "changed" }),
    module("cargo:crates/core", { name: "core", level: 0 }),
    module("cargo:crates/store", { name: "store", level: 1 }),
    module("cargo:crates/old", { name: "old", level: 1, change: "removed" }),
    module("cargo:crates/core/tests", { name: "core-tests", kind: "test", level: 1 }),
  ],
  [
    edge("cargo:crates/app", "cargo:crates/store"),
    edge("cargo:crates/app", "cargo:crates/old", { change: "removed" }),
    edge("cargo:crates/store", "cargo:crates/core"),
    edge("cargo:crates/core", "cargo:crates/store", { change: "added", cycle: true }),
  ],
  [
    finding("core and store depend on each other", { modules: ["cargo:crates/core", "cargo:crates/store"], at: { path: "crates/core/Cargo.toml", line: 9 } }),
    finding("app (I 0.90) depends on store (I 0.95), which is less stable", { kind: "unstable-dependency", status: "kept", modules: ["cargo:crates/app", "cargo:crates/store"] }),
  ],
);
const plantedCode: CodeView = {
  ...emptyCode(),
  modules: [{ id: "cargo:crates/core", before: { types: 4, abstracts: 1, all: 4 }, after: { types: 4, abstracts: 1, all: 5 } }],
  findings: [finding("core reaches inside store", { kind: "reaches-inside", modules: ["cargo:crates/core"], at: { path: "crates/core/src/lib.rs", line: 12 } })],
  hotspots: [{ path: "crates/core/src/lib.rs", churn: 12, complexity: 30, score: 360 }],
};

describe("the architecture view's states", () => {
  const progress: ReadProgress = { step: "sources", end: "before", done: 2, total: 8, overall: 0.4, place: "crates/core" };
  it.each<[string, (() => Promise<ReadProgress | null>) | undefined, string, number | null]>([
    ["without progress", undefined, "Reading the architecture…", null],
    ["with progress", async () => progress, "Reading the sources · at the before end · 2 of 8", 0.4],
    ["with progress of no known share", async () => ({ ...progress, end: "", total: 0, overall: null }), "Reading the sources", null],
    ["with files left unread", async () => ({ ...progress, skipped: ["a.py: binary", "b.js: brackets nested deeper than 4096"], skipped_total: 3 }), "Left unread: a.py: binary; b.js: brackets nested deeper than 4096 and 1 more", 0.4],
  ])("shows a running reading %s", async (_, asked, text, overall) => {
    const pending = deferred<View>();
    show({ view: () => pending.promise, progress: asked });
    await waitFor(() => expect(screen.getByRole("status").textContent).toContain(text));
    const bar = screen.getByRole("progressbar", { name: "Reading the architecture" }) as HTMLProgressElement;
    expect(bar.getAttribute("value") === null ? null : bar.value).toBe(overall);
    if (asked) expect(screen.getByText("crates/core")).toBeTruthy();
    await act(async () => pending.resolve(view([])));
  });

  it.each<[string, ArchitectureLoaders, string]>([
    ["the empty view of a repository without commits", { view: async () => view([]) }, "No commits yet."],
    ["a failed reading's text", { view: () => Promise.reject("this turn's snapshots are not in this checkout, so what it changed cannot be shown") }, "this turn's snapshots are not in this checkout, so what it changed cannot be shown"],
  ])("shows %s", async (_, loaders, text) => {
    show(loaders, { emptyText: "No commits yet." });
    expect((await screen.findByText(text)).textContent).toBe(text);
    expect(screen.queryByRole("group", { name: "Modules and their dependencies" })).toBeNull();
  });
});

describe("the architecture view", () => {
  it("draws the ends of a change, the tests only when asked, and marks the changes", async () => {
    show({ view: async () => planted });
    await screen.findByRole("group", { name: "Modules and their dependencies" });
    expect(cardNames().sort()).toEqual(["app", "core", "old", "store"]);
    expect(card("old").getAttribute("class")).toContain("removed");
    expect(document.querySelectorAll("path.arch-line.added.cycle")).toHaveLength(1);
    const ends = screen.getByRole("group", { name: "Which end" });
    fireEvent.click(within(ends).getByRole("button", { name: "After" }));
    expect(cardNames().sort()).toEqual(["app", "core", "store"]);
    fireEvent.click(within(ends).getByRole("button", { name: "Before" }));
    expect(cardNames().sort()).toEqual(["app", "core", "old", "store"]);
    expect(document.querySelectorAll("path.arch-line.added")).toHaveLength(0);
    fireEvent.click(screen.getByRole("button", { name: "Tests" }));
    expect(cardNames()).toContain("core-tests");
  });

  it("draws an optional dependency dotted and says so when pointed at", async () => {
    const optional = view(
      [module("cargo:app", { name: "app", kind: "app", level: 1 }), module("cargo:core", { name: "core", level: 0 }), module("cargo:extra", { name: "extra", level: 0 })],
      [edge("cargo:app", "cargo:core"), edge("cargo:app", "cargo:extra", { optional: true })],
    );
    show({ view: async () => optional });
    await screen.findByRole("group", { name: "Modules and their dependencies" });
    const lines = [...document.querySelectorAll("path.arch-line")].map((line) => [line.getAttribute("class"), line.querySelector("title")?.textContent]);
    expect(lines).toEqual([
      ["arch-line same", "app → core"],
      ["arch-line same optional", "app → extra: optional"],
    ]);
  });

  it("offers the tests when the map has dependencies for the tests only, and draws them on asking", async () => {
    // A Maven reactor: yaml uses json in its tests (scope test), and no module is a test.
    const scoped = view(
      [module("maven:json", { name: "json", level: 0 }), module("maven:yaml", { name: "yaml", level: 1 })],
      [edge("maven:yaml", "maven:json", { test: true })],
    );
    show({ view: async () => scoped });
    await screen.findByRole("group", { name: "Modules and their dependencies" });
    const lines = () => [...document.querySelectorAll("path.arch-line")].map((line) => line.querySelector("title")?.textContent);
    expect(lines()).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: "Tests" }));
    expect(lines()).toEqual(["yaml → json"]);
  });

  it("walks the findings in their order with each one's message and place, marking its modules", async () => {
    show({ view: async () => planted, code: async () => plantedCode });
    await screen.findByRole("group", { name: "Modules and their dependencies" });
    const next = screen.getByRole("button", { name: "Next finding" });
    const shown = () => document.querySelector(".arch-current")!.textContent;
    fireEvent.click(next);
    expect(shown()).toBe("1 of 3: core and store depend on each other crates/core/Cargo.toml:9");
    expect(card("core").getAttribute("class")).toContain("marked");
    expect(card("app").getAttribute("class")).not.toContain("marked");
    fireEvent.click(next);
    expect(shown()).toContain("2 of 3: app (I 0.90) depends on store");
    fireEvent.click(next);
    expect(shown()).toBe("3 of 3: core reaches inside store crates/core/src/lib.rs:12");
    fireEvent.click(next);
    expect(shown()).toContain("1 of 3");
    expect(screen.getByRole("region", { name: "Hot spots" }).textContent).toContain("crates/core/src/lib.rs");
    expect(screen.getByRole("region", { name: "Main sequence" })).toBeTruthy();
  });

  it("enters a module to its types and files, lists a type's members, opens its code and goes back", async () => {
    const inside = view(
      [
        module("type:crates/core#Parser", { name: "Parser", code: nodeCode({ file: "crates/core/src/parse.rs", line: 2, members: [{ name: "parse", kind: "method", visibility: "public", abstract: false, change: "added" }] }) }),
        module("file:crates/core/src/lib.rs", { name: "lib.rs", code: nodeCode({ word: "file", file: "crates/core/src/lib.rs" }) }),
        module("cargo:crates/store", { name: "store", code: nodeCode({ word: "module", file: "crates/store/Cargo.toml", outside: true }) }),
      ],
      [edge("type:crates/core#Parser", "cargo:crates/store", { kind: "uses" })],
    );
    const insideOf = vi.fn(async () => inside);
    const file = vi.fn(async () => "// <b>not bold</b>\nstruct Parser;\n");
    show({ view: async () => planted, inside: insideOf, file });
    await screen.findByRole("group", { name: "Modules and their dependencies" });
    fireEvent.click(card("core"));
    fireEvent.click(screen.getByRole("button", { name: "Enter" }));
    expect(insideOf).toHaveBeenCalledWith("cargo:crates/core");
    await waitFor(() => expect(cardNames().sort()).toEqual(["Parser", "lib.rs", "store"]));
    expect(screen.getByRole("navigation", { name: "Trail" }).textContent).toContain("All modules › core");

    fireEvent.click(card("Parser"));
    fireEvent.click(screen.getByRole("button", { name: "Members" }));
    expect(screen.getByRole("list", { name: "Members" }).textContent).toContain("parse method · public · added");
    fireEvent.click(screen.getByRole("button", { name: "Open the code" }));
    expect(file).toHaveBeenCalledWith("crates/core/src/parse.rs", false);
    const pane = await screen.findByRole("region", { name: "Code of crates/core/src/parse.rs" });
    await waitFor(() => expect(pane.querySelector(".arch-lines")?.textContent).toContain("<b>not bold</b>"));
    expect(pane.querySelector("b")).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "← Back" }));
    expect(cardNames().sort()).toEqual(["app", "core", "old", "store"]);
    expect(screen.queryByRole("navigation", { name: "Trail" })).toBeNull();
  });

  it("says where a picked module is when the chosen end does not have it", async () => {
    show({ view: async () => planted });
    await screen.findByRole("group", { name: "Modules and their dependencies" });
    fireEvent.click(card("old"));
    fireEvent.click(screen.getByRole("button", { name: "After" }));
    expect(screen.getByText("old is there only before the change: “Before” shows it.")).toBeTruthy();
  });

  it("shows only the picked module's neighbours with Context, and the layers and legend when asked", async () => {
    show({ view: async () => planted });
    await screen.findByRole("group", { name: "Modules and their dependencies" });
    fireEvent.click(card("old"));
    fireEvent.click(screen.getByRole("button", { name: "Context" }));
    expect(cardNames().sort()).toEqual(["app", "old"]);
    fireEvent.click(screen.getByRole("button", { name: "Layers" }));
    expect([...document.querySelectorAll(".arch-layer text")].map((el) => el.textContent)).toEqual(["Layer 2", "Layer 1"]);
    fireEvent.click(screen.getByRole("button", { name: "Legend" }));
    expect(screen.getByRole("note", { name: "Legend" }).textContent).toContain("Dashed: the code uses the other module although no build file declares it.");
  });

  it("lists the picked module's declared dependencies at the chosen end, each with its place as text", async () => {
    const line = "target_link_libraries(app PUBLIC store) # <img src=x onerror=alert(1)>";
    const declaring = view(
      [module("cmake:app#app", { name: "app", kind: "app", level: 1 }), module("cmake:lib#store", { name: "store" }), module("cmake:lib#old", { name: "old", change: "removed" })],
      [
        edge("cmake:app#app", "cmake:lib#store", { change: "added", at: { path: "app/CMakeLists.txt", line: 3, text: line } }),
        edge("cmake:app#app", "cmake:lib#old", { change: "removed", at: { path: "app/CMakeLists.txt", line: 2 } }),
      ],
    );
    show({ view: async () => declaring });
    await screen.findByRole("group", { name: "Modules and their dependencies" });
    fireEvent.click(card("app"));
    const listed = () => [...screen.getByRole("list", { name: "Depends on" }).querySelectorAll("li")].map((li) => li.textContent);
    expect(listed()).toEqual(["→ store · added app/CMakeLists.txt:3" + line, "→ old · removed app/CMakeLists.txt:2"]);
    expect(document.querySelector(".arch-details img")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "After" }));
    expect(listed()).toEqual(["→ store · added app/CMakeLists.txt:3" + line]);
    fireEvent.click(card("store"));
    expect(screen.queryByRole("list", { name: "Depends on" })).toBeNull();
  });

  it("draws a module's name as its characters, never as markup", async () => {
    const name = "<img src=x onerror=alert(1)>";
    show({ view: async () => view([module("npm:evil", { name })], [], [finding(name + " depends on itself", { modules: ["npm:evil"] })]) });
    await screen.findByRole("group", { name: "Modules and their dependencies" });
    expect(document.querySelector(".arch-view img")).toBeNull();
    expect(document.querySelector(".arch-name")!.textContent).toBe("<img src=x onerror=aler…");
    expect(card(name)).toBeTruthy();
    expect(screen.getByText(name + " depends on itself")).toBeTruthy();
  });

  it.each<[string, boolean, string]>([
    ["a change", true, "3 modules · +1 −0 dependencies · 1 new finding"],
    ["a checkout's head", false, "3 modules · 3 dependencies · 0 cycles"],
  ])("counts in the header of %s only the modules the map shows, the tests once Tests shows them", async (_, ends, counts) => {
    show({ view: async () => planted }, { ends });
    await screen.findByRole("group", { name: "Modules and their dependencies" });
    const header = () => document.querySelector(".arch-counts")!.textContent;
    expect(header()).toBe(counts);
    fireEvent.click(screen.getByRole("button", { name: "Tests" }));
    expect(header()).toBe(counts.replace("3 modules", "4 modules"));
  });

  it("makes no card for a Gradle build of 100,000 subprojects and says why", async () => {
    const modules = Array.from({ length: 100_000 }, (_, at) => module("gradle:modules/m" + at, { ecosystem: "gradle" }));
    show({ view: async () => view(modules, [edge("gradle:modules/m1", "gradle:modules/m0")]) }, { ends: false });
    await screen.findByText("Too many modules to draw: 100000 modules would stay more than 1000 cards even as folders of them.");
    expect(document.querySelectorAll(".arch-card")).toHaveLength(0);
    expect(document.querySelector(".arch-counts")!.textContent).toBe("100000 modules · 1 dependency · 0 cycles");
  });

  it("names a build file read only in part, with why, under its own label", async () => {
    const message =
      "aaa/CMakeLists.txt was read only in part: its reading took more work than one build file may take; its modules may lack dependencies";
    show({ view: async () => view([module("cmake:aaa#a", { name: "a" })], [], [finding(message, { kind: "read-in-part", modules: ["cmake:aaa#a"], at: { path: "aaa/CMakeLists.txt" } })]) });
    await screen.findByRole("group", { name: "Modules and their dependencies" });
    const item = document.querySelector(".arch-finding")!;
    expect(item.querySelector(".arch-kind")!.textContent).toBe("A build file read only in part");
    expect(item.querySelector("p")!.textContent).toBe(message);
    expect(item.querySelector(".arch-place")!.textContent).toBe("aaa/CMakeLists.txt");
  });

  it("draws a map of 300 modules card by card", async () => {
    show({ view: async () => bigMap(300) }, { ends: false });
    await screen.findByRole("group", { name: "Modules and their dependencies" });
    expect(document.querySelectorAll(".arch-card")).toHaveLength(300);
    expect(document.querySelectorAll(".arch-card.group")).toHaveLength(0);
  });

  it("draws a map of 2,000 modules as grouped cards, marks the group of a finding's module, and draws a group's modules when it is entered (the time is printed)", async () => {
    const big = { ...bigMap(2000), findings: [finding("m15 and m16 depend on each other", { modules: ["cargo:crates/part1/m15"] })] };
    const started = performance.now();
    show({ view: async () => big }, { ends: false });
    await screen.findByRole("group", { name: "Modules and their dependencies" });
    console.log(`  first drawing of 2,000 modules: ${(performance.now() - started).toFixed(0)} ms`);
    expect(document.querySelectorAll(".arch-card.group")).toHaveLength(200);
    // A finding marks the grouped card that holds its module.
    fireEvent.click(screen.getByRole("button", { name: "Next finding" }));
    expect([...document.querySelectorAll(".arch-card.marked")].map((el) => el.getAttribute("aria-label"))).toEqual(["part1"]);
    fireEvent.doubleClick(card("part7"));
    expect(document.querySelectorAll(".arch-card")).toHaveLength(10);
    expect(screen.getByRole("navigation", { name: "Trail" }).textContent).toContain("part7");
  });

  it("never draws an earlier target's late answer for the one shown now", async () => {
    const older = deferred<View>();
    const first = show({ view: () => older.promise });
    const newer = deferred<View>();
    const second = freshKey();
    first.rerender(<ArchitectureView {...first.props} loadKey={second} loaders={{ view: () => newer.promise }} />);
    await act(async () => older.resolve(view([module("cargo:stale", { name: "stale" })])));
    expect(screen.queryByRole("button", { name: "stale" })).toBeNull();
    expect(screen.getByRole("status").textContent).toContain("Reading the architecture…");
    await act(async () => newer.resolve(view([module("cargo:fresh", { name: "fresh" })])));
    expect(cardNames()).toEqual(["fresh"]);
    expect(architectureLoads.reading(first.props.loadKey)?.state).toBe("ready");
  });
});
