import { describe, expect, it } from "vitest";

import { bigMap, edge, emptyCode, module, view } from "./fixtures";
import { layout, neighbourhood, type End, type MapOptions } from "./layout";

const options = (more: Partial<MapOptions> = {}): MapOptions => ({ end: "after", tests: false, folder: null, only: null, ...more });

const change = view(
  [
    module("cargo:app", { kind: "app", level: 2 }),
    module("cargo:core", { level: 0 }),
    module("cargo:old", { change: "removed", level: 1 }),
    module("cargo:new", { change: "added", level: 1 }),
    module("cargo:core-tests", { kind: "test", level: 1 }),
  ],
  [edge("cargo:app", "cargo:old", { change: "removed" }), edge("cargo:app", "cargo:new", { change: "added" }), edge("cargo:new", "cargo:core"), edge("cargo:core-tests", "cargo:core")],
);

describe("the map's layout", () => {
  it.each<[string, Partial<MapOptions>, string[], string[]]>([
    ["after the change", { end: "after" }, ["app", "core", "new"], ["app>new", "new>core"]],
    ["before the change", { end: "before" }, ["app", "core", "old"], ["app>old"]],
    ["both ends", { end: "diff" }, ["app", "core", "new", "old"], ["app>new", "app>old", "new>core"]],
    ["with the tests", { tests: true }, ["app", "core", "core-tests", "new"], ["app>new", "core-tests>core", "new>core"]],
  ])("draws %s", (_, more, cards, lines) => {
    const drawn = layout(change, null, options(more));
    expect(drawn.cards.map((card) => card.label).sort()).toEqual(cards);
    expect(drawn.lines.map((line) => line.from.slice(6) + ">" + line.to.slice(6)).sort()).toEqual(lines);
  });

  it("puts a module above what it depends on", () => {
    const drawn = layout(change, null, options({ end: "diff" }));
    const y = (label: string) => drawn.cards.find((card) => card.label === label)!.y;
    expect(y("app")).toBeLessThan(y("new"));
    expect(y("new")).toBeLessThan(y("core"));
    expect(drawn.layers.map((layer) => layer.level)).toEqual([2, 1, 0]);
  });

  it("puts a module under the modules that depend on it, so that lines do not cross", () => {
    const crossing = view(
      [module("cargo:x", { level: 1 }), module("cargo:y", { level: 1 }), module("cargo:a", { level: 0 }), module("cargo:b", { level: 0 })],
      [edge("cargo:x", "cargo:b"), edge("cargo:y", "cargo:a")],
    );
    const drawn = layout(crossing, null, options());
    const x = (label: string) => drawn.cards.find((card) => card.label === label)!.x;
    expect(x("x")).toBeLessThan(x("y"));
    expect(x("b")).toBeLessThan(x("a"));
  });

  it("adds the code's undeclared uses as dashed lines of the end they are at", () => {
    const code = { ...emptyCode(), undeclared: [{ from: "cargo:app", to: "cargo:core", uses: 2, change: "added" as const, at: { path: "src/main.rs", line: 3 } }] };
    const dashed = (end: End) => layout(change, code, options({ end })).lines.filter((line) => line.dashed).map((line) => line.from + ">" + line.to);
    expect(dashed("after")).toEqual(["cargo:app>cargo:core"]);
    expect(dashed("before")).toEqual([]);
  });

  it("groups a map too large to draw by folder, merging the lines between groups, and opens a group's folder", () => {
    const big = bigMap(60);
    const grouped = layout(big, null, options({ groupAbove: 20 }));
    expect(grouped.grouped).toBe(true);
    expect(grouped.cards.map((card) => card.label)).toContain("part0");
    const part = grouped.cards.find((card) => card.label === "part1")!;
    expect(part.count).toBe(10);
    // Within a group the lines vanish; between two groups they are one.
    expect(grouped.lines.map((line) => [line.from, line.to, line.count])).toEqual(
      [1, 2, 3, 4, 5].map((at) => ["group:crates/part" + at, "group:crates/part" + (at - 1), 1]),
    );
    const opened = layout(big, null, options({ groupAbove: 20, folder: "crates/part1" }));
    expect(opened.grouped).toBe(false);
    expect(opened.cards).toHaveLength(10);
  });

  it("keeps to the neighbourhood of the given modules", () => {
    const near = neighbourhood(change, ["cargo:new"]);
    expect([...near].sort()).toEqual(["cargo:app", "cargo:core", "cargo:new"]);
    expect(layout(change, null, options({ only: near })).cards.map((card) => card.label).sort()).toEqual(["app", "core", "new"]);
  });

  // A Gradle build of 100,000 subprojects: too many cards even as folders.
  it.each<[string, (at: number) => string]>([
    ["each in a folder of its own", (at) => "gradle:modules/m" + at],
    ["all in one folder", (at) => "gradle:modules:m" + at],
  ])("makes no card at all for 100,000 modules %s", (_, id) => {
    const modules = Array.from({ length: 100_000 }, (_, at) => module(id(at), { name: "m" + at, dir: id(at).startsWith("gradle:modules/") ? id(at).slice(7) : "modules" }));
    const drawn = layout(view(modules, [edge(id(1), id(0))]), null, options());
    expect([drawn.cards.length, drawn.lines.length, drawn.cardOf.size, drawn.tooMany]).toEqual([0, 0, 0, 100_000]);
  });

  it("lays out a map of 2,000 modules (the time is printed)", () => {
    const big = bigMap(2000);
    const started = performance.now();
    const drawn = layout(big, null, options());
    const took = performance.now() - started;
    console.log(`  layout of 2,000 modules: ${took.toFixed(1)} ms, ${drawn.cards.length} cards, ${drawn.lines.length} lines`);
    expect(drawn.grouped).toBe(true);
  });
});
