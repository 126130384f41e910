// What the map draws: the modules of the chosen end as cards in layers (a
// module above what it depends on), their dependencies as lines, and, for a
// map too large to draw at once, folders of modules as grouped cards with the
// lines between them merged. Linear in the modules and lines, with one sort
// per layer, so that thousands of modules lay out in a few milliseconds.

import type { Change, CodeView, EdgeView, ModuleView, View } from "./types";

export type End = "before" | "after" | "diff";

// More cards than this are grouped by folder.
export const GROUP_ABOVE = 400;
// More cards than this, even grouped, are not drawn: building them would stall the page.
export const DRAW_AT_MOST = 1000;
export const CARD_W = 176;
export const CARD_H = 46;
const GAP_X = 22;
const ROW_GAP = 14;
const LAYER_GAP = 64;
const PER_ROW = 10;
const MARGIN = 20;

// As many cards to a row as the map's box holds at full size, so that a small
// map is read whole without zooming out; from two to ten.
export const perRowIn = (width: number) => (width > 0 ? Math.max(2, Math.min(PER_ROW, Math.floor((width - 2 * MARGIN + GAP_X) / (CARD_W + GAP_X)))) : PER_ROW);

export interface Card {
  // A module's id, or "group:" and the folder for a grouped card.
  id: string;
  label: string;
  module: ModuleView | null;
  // For a grouped card: its folder and how many modules it holds.
  folder: string | null;
  count: number;
  change: Change;
  level: number;
  x: number;
  y: number;
}

export interface Line {
  key: string;
  from: string;
  to: string;
  // How many dependencies the line stands for; more than one when merged.
  count: number;
  change: Change;
  cycle: boolean;
  unstable: boolean;
  // A use the code makes that no build file declares.
  dashed: boolean;
  // Every dependency the line stands for is declared optional.
  optional: boolean;
  // Where the line runs, from its first card's edge to its second's: through
  // the gaps between rows and columns only, so that it passes under no card.
  points: Point[];
}

export interface Point {
  x: number;
  y: number;
}

export interface Layer {
  level: number;
  y: number;
  height: number;
}

export interface Drawing {
  cards: Card[];
  lines: Line[];
  layers: Layer[];
  width: number;
  height: number;
  grouped: boolean;
  // The modules left undrawn because even their folders are too many cards; 0 when drawn.
  tooMany: number;
  // Each drawn module's card: its own, or the grouped card that holds it.
  cardOf: Map<string, string>;
}

export interface MapOptions {
  end: End;
  tests: boolean;
  // Only the modules under this folder, when a grouped card was entered.
  folder: string | null;
  // Only these modules, for the context of a pick or of the change.
  only: ReadonlySet<string> | null;
  groupAbove?: number;
  drawAtMost?: number;
  // Cards to a row; ten when not given.
  perRow?: number;
}

export const atEnd = (change: Change, end: End) => (end === "after" ? change !== "removed" : end === "before" ? change !== "added" : true);

export const isTest = (module: ModuleView) => module.kind === "test" || module.kind === "example";

// Whether "Tests" would draw more: a test or example module, or a dependency for the tests only.
export const hasTests = (view: View) => view.modules.some(isTest) || view.edges.some((edge) => edge.test === true);

const inFolder = (dir: string, folder: string) => folder === "" || dir === folder || dir.startsWith(folder + "/");

// The folder one step below `folder` that holds `dir`; the top folder's own modules keep "".
function childFolder(dir: string, folder: string | null): string {
  const rest = folder ? dir.slice(folder.length).replace(/^\//, "") : dir;
  const head = rest.split("/")[0] ?? "";
  if (!head) return folder ?? "";
  return folder ? folder + "/" + head : head;
}

// The modules of the chosen end that the options keep.
export function shownModules(view: View, options: MapOptions): ModuleView[] {
  return view.modules.filter(
    (module) =>
      atEnd(module.change, options.end) &&
      (options.tests || !isTest(module)) &&
      (options.folder === null || inFolder(module.dir, options.folder)) &&
      (options.only === null || options.only.has(module.id)),
  );
}

interface Dependency {
  from: string;
  to: string;
  change: Change;
  cycle: boolean;
  unstable: boolean;
  dashed: boolean;
  optional: boolean;
}

export function dependencies(view: View, code: CodeView | null, end: End, tests = true): Dependency[] {
  const declared: Dependency[] = view.edges.filter((edge) => atEnd(edge.change, end) && (tests || !edge.test)).map((edge: EdgeView) => ({ ...edge, dashed: false, optional: edge.optional ?? false }));
  const undeclared = (code?.undeclared ?? [])
    .filter((use) => atEnd(use.change, end))
    .map((use) => ({ from: use.from, to: use.to, change: use.change, cycle: false, unstable: false, dashed: true, optional: false }));
  return [...declared, ...undeclared];
}

// The deepest folder that holds every module, so that groups split where the modules do.
function commonFolder(modules: ModuleView[], folder: string | null): string | null {
  if (modules.length === 0) return folder;
  let common = modules[0].dir.split("/").filter(Boolean);
  for (const module of modules) {
    const parts = module.dir.split("/").filter(Boolean);
    let same = 0;
    while (same < common.length && same < parts.length && common[same] === parts[same]) same += 1;
    common = common.slice(0, same);
    if (common.length === 0) break;
  }
  const found = common.join("/");
  return found === "" ? folder : found;
}

export function layout(view: View, code: CodeView | null, options: MapOptions): Drawing {
  const modules = shownModules(view, options);
  const base = commonFolder(modules, options.folder);
  const folders = new Set(modules.map((module) => childFolder(module.dir, base)));
  const grouped = modules.length > (options.groupAbove ?? GROUP_ABOVE) && folders.size > 1;
  // Each folder is one card when grouped, each module one otherwise.
  if ((grouped ? folders.size : modules.length) > (options.drawAtMost ?? DRAW_AT_MOST))
    return { cards: [], lines: [], layers: [], width: 0, height: 0, grouped: false, tooMany: modules.length, cardOf: new Map() };
  const cardOf = new Map<string, string>();
  const cards = new Map<string, Card>();
  for (const module of modules) {
    if (!grouped) {
      cardOf.set(module.id, module.id);
      cards.set(module.id, { id: module.id, label: module.name, module, folder: null, count: 1, change: module.change, level: module.level, x: 0, y: 0 });
      continue;
    }
    const folder = childFolder(module.dir, base);
    const id = "group:" + folder;
    cardOf.set(module.id, id);
    const card = cards.get(id);
    if (card) {
      card.count += 1;
      card.level = Math.max(card.level, module.level);
      if (card.change !== module.change) card.change = "changed";
    } else {
      cards.set(id, { id, label: folder === "" || folder === base ? "(top)" : folder.split("/").pop()!, module: null, folder, count: 1, change: module.change, level: module.level, x: 0, y: 0 });
    }
  }
  // A group of one module is drawn as the module itself.
  if (grouped)
    for (const module of modules) {
      const id = cardOf.get(module.id)!;
      if (cards.get(id)?.count === 1) {
        cards.delete(id);
        cards.set(module.id, { id: module.id, label: module.name, module, folder: null, count: 1, change: module.change, level: module.level, x: 0, y: 0 });
        cardOf.set(module.id, module.id);
      }
    }

  const lines = new Map<string, Line>();
  for (const dependency of dependencies(view, code, options.end, options.tests)) {
    const from = cardOf.get(dependency.from);
    const to = cardOf.get(dependency.to);
    if (from === undefined || to === undefined || from === to) continue;
    const key = from + "\u0000" + to + (dependency.dashed ? "\u0000code" : "");
    const line = lines.get(key);
    if (line) {
      line.count += 1;
      line.cycle ||= dependency.cycle;
      line.unstable ||= dependency.unstable;
      line.optional &&= dependency.optional;
      if (line.change !== dependency.change) line.change = "changed";
    } else {
      lines.set(key, {
        key,
        from,
        to,
        count: 1,
        change: dependency.change,
        cycle: dependency.cycle,
        unstable: dependency.unstable,
        dashed: dependency.dashed,
        optional: dependency.optional,
        points: [],
      });
    }
  }

  const byLevel = new Map<number, Card[]>();
  for (const card of cards.values()) {
    const layer = byLevel.get(card.level);
    if (layer) layer.push(card);
    else byLevel.set(card.level, [card]);
  }
  const levels = [...byLevel.keys()].sort((a, b) => b - a);
  const layers: Layer[] = [];
  // Room above the first layer for its label.
  let y = MARGIN + 12;
  let widest = 0;
  // Each card under the cards that depend on it, as far as one pass down the layers can: fewer lines cross.
  const above = new Map<string, string[]>();
  for (const line of lines.values()) {
    const list = above.get(line.to);
    if (list) list.push(line.from);
    else above.set(line.to, [line.from]);
  }
  const perRow = options.perRow ?? PER_ROW;
  const position = new Map<string, number>();
  const byName = (a: Card, b: Card) => (a.label < b.label ? -1 : a.label > b.label ? 1 : a.id < b.id ? -1 : 1);
  for (const level of levels) {
    const weight = new Map<string, number>();
    for (const card of byLevel.get(level)!) {
      const placed = (above.get(card.id) ?? []).map((id) => position.get(id)).filter((at): at is number => at !== undefined);
      weight.set(card.id, placed.length > 0 ? placed.reduce((sum, at) => sum + at, 0) / placed.length : Infinity);
    }
    const row = byLevel.get(level)!.sort((a, b) => {
      const wa = weight.get(a.id)!;
      const wb = weight.get(b.id)!;
      return wa !== wb ? (wa < wb ? -1 : 1) : byName(a, b);
    });
    row.forEach((card, at) => position.set(card.id, (at % perRow) + Math.floor(at / perRow) * 0.01));
    const rows = Math.ceil(row.length / perRow);
    row.forEach((card, at) => {
      card.x = MARGIN + (at % perRow) * (CARD_W + GAP_X);
      card.y = y + Math.floor(at / perRow) * (CARD_H + ROW_GAP);
    });
    widest = Math.max(widest, Math.min(row.length, perRow));
    const height = rows * CARD_H + (rows - 1) * ROW_GAP;
    layers.push({ level, y, height });
    y += height + LAYER_GAP;
  }
  const gaps = gapsOf([...new Set([...cards.values()].map((card) => card.y))].sort((a, b) => a - b));
  for (const line of lines.values()) line.points = route(cards.get(line.from)!, cards.get(line.to)!, line.dashed, gaps);
  return {
    cards: [...cards.values()],
    lines: [...lines.values()],
    layers,
    width: MARGIN * 2 + Math.max(1, widest) * (CARD_W + GAP_X) - GAP_X,
    height: Math.max(y - LAYER_GAP + MARGIN, CARD_H + MARGIN * 2),
    grouped,
    tooMany: 0,
    cardOf,
  };
}

// The middle of the gaps above and below each row, by the row's top; past the
// first and last rows, halfway into the margin.
interface Gaps {
  above: number;
  below: number;
}
function gapsOf(rowTops: readonly number[]): Map<number, Gaps> {
  return new Map(
    rowTops.map((top, at) => [
      top,
      {
        above: at === 0 ? top - MARGIN / 2 : (rowTops[at - 1] + CARD_H + top) / 2,
        below: at === rowTops.length - 1 ? top + CARD_H + MARGIN / 2 : (top + CARD_H + rowTops[at + 1]) / 2,
      },
    ]),
  );
}

// A line leaves its card through the gap beside the card's row, runs along the
// gap between two columns to the gap beside the other card's row, and enters
// that card from it. Cards sit on one grid, so those gaps hold no card. Lines
// down and up keep apart, so that the two of a cycle both show, and a use the
// code makes stays beside the declared dependency.
export function route(from: Card, to: Card, dashed: boolean, gaps: ReadonlyMap<number, Gaps>): Point[] {
  const down = to.y > from.y;
  const up = to.y < from.y;
  const apart = (down ? -6 : up ? 6 : 0) + (dashed ? 12 : 0);
  const shift = (down ? -2 : 2) + (dashed ? 4 : 0);
  const x1 = from.x + CARD_W / 2 + apart;
  const x2 = to.x + CARD_W / 2 + apart;
  if (!down && !up) {
    // Within one row the line runs in the gap below it.
    const y = gaps.get(from.y)!.below + shift;
    return [
      { x: x1, y: from.y + CARD_H },
      { x: x1, y },
      { x: x2, y },
      { x: x2, y: to.y + CARD_H },
    ];
  }
  const y1 = down ? from.y + CARD_H : from.y;
  const y2 = down ? to.y : to.y + CARD_H;
  const leave = (down ? gaps.get(from.y)!.below : gaps.get(from.y)!.above) + shift;
  const enter = (down ? gaps.get(to.y)!.above : gaps.get(to.y)!.below) + shift;
  if (leave === enter) {
    // The next row: one gap between them.
    return [
      { x: x1, y: y1 },
      { x: x1, y: leave },
      { x: x2, y: leave },
      { x: x2, y: y2 },
    ];
  }
  // The gap between columns on the other card's side that faces the first.
  const column = x1 < to.x + CARD_W / 2 ? to.x - GAP_X / 2 : to.x + CARD_W + GAP_X / 2;
  const x = column + shift;
  return [
    { x: x1, y: y1 },
    { x: x1, y: leave },
    { x, y: leave },
    { x, y: enter },
    { x: x2, y: enter },
    { x: x2, y: y2 },
  ];
}

// The modules one step from any of the given ones, and those themselves.
export function neighbourhood(view: View, around: Iterable<string>): Set<string> {
  const kept = new Set(around);
  const start = new Set(kept);
  for (const edge of view.edges) {
    if (start.has(edge.from)) kept.add(edge.to);
    if (start.has(edge.to)) kept.add(edge.from);
  }
  return kept;
}
