// Small architecture answers for the tests, in the commands' shapes.

import { EMPTY_SUMMARY, type CodeView, type CrapView, type EdgeView, type Finding, type ModuleView, type NodeCode, type NodeCrap, type Scores, type View } from "./types";

const metrics = { ca: 1, ce: 1, instability: 0.5 };

export const module = (id: string, fields: Partial<ModuleView> = {}): ModuleView => ({
  id,
  name: id.replace(/^[a-z]+:/, "").split("/").pop() || id,
  kind: "library",
  ecosystem: "cargo",
  dir: id.replace(/^[a-z]+:/, ""),
  change: "same",
  level: 0,
  before: fields.change === "added" ? null : metrics,
  after: fields.change === "removed" ? null : metrics,
  ...fields,
});

export const edge = (from: string, to: string, fields: Partial<EdgeView> = {}): EdgeView => ({ from, to, change: "same", cycle: false, unstable: false, ...fields });

export const finding = (message: string, fields: Partial<Finding> = {}): Finding => ({ kind: "cycle", status: "new", modules: [], message, ...fields });

export const view = (modules: ModuleView[], edges: EdgeView[] = [], findings: Finding[] = []): View => ({
  modules,
  edges,
  findings,
  summary: {
    ...EMPTY_SUMMARY,
    after: { modules: modules.filter((m) => m.change !== "removed").length, edges: edges.filter((e) => e.change !== "removed").length, cycles: 0 },
    edgesAdded: edges.filter((e) => e.change === "added").length,
    newFindings: findings.filter((f) => f.status === "new").length,
  },
  repositories: [],
});

export const emptyCode = (): CodeView => ({ modules: [], findings: [], undeclared: [], typesBefore: 0, typesAfter: 0, newFindings: 0 });

export const nodeCode = (fields: Partial<NodeCode> = {}): NodeCode => ({ word: "struct", abstract: false, visibility: "public", file: "src/lib.rs", line: 1, members: [], outside: false, ...fields });

// `count` modules in folders of ten, each depending on the one before it in its folder.
export function bigMap(count: number): View {
  const modules: ModuleView[] = [];
  const edges: EdgeView[] = [];
  for (let at = 0; at < count; at++) {
    const id = `cargo:crates/part${Math.floor(at / 10)}/m${at}`;
    modules.push(module(id, { name: "m" + at, level: at % 10 }));
    if (at % 10 > 0) edges.push(edge(id, `cargo:crates/part${Math.floor(at / 10)}/m${at - 1}`));
    if (at >= 10 && at % 10 === 0) edges.push(edge(id, `cargo:crates/part${at / 10 - 1}/m${at - 10}`));
  }
  modules.sort((a, b) => (a.id < b.id ? -1 : 1));
  return view(modules, edges);
}

// A group of scored functions whose worst, named `name`, scores `worst`.
// Each member covered as the whole node is, unless the fields say otherwise.
export function nodeCrap(worst: number | null, fields: Partial<NodeCrap> = {}): NodeCrap {
  const node = {
    worst,
    worstName: "run",
    worstFile: "src/lib.py",
    worstLine: 1,
    functions: 1,
    high: 0,
    over: 0,
    coverage: 0.5,
    stale: false,
    members: { [fields.worstName?.split(".").pop() ?? "run"]: worst },
    ...fields,
  };
  return { memberCoverage: Object.fromEntries(Object.keys(node.members).map((name) => [name, node.coverage])), ...node };
}

export const scores = (modules: Record<string, NodeCrap>, nodes: Record<string, NodeCrap> = {}): Scores => ({
  nodes,
  modules,
  functions: Object.values(modules).reduce((all, one) => all + one.functions, 0),
  over: Object.values(modules).reduce((all, one) => all + one.over, 0),
});

export const crapView = (fields: Partial<CrapView> = {}): CrapView => ({
  reports: [{ path: "coverage.xml", written: 1798000000000, files: 2, error: null }],
  command: null,
  freeUpTo: 8,
  before: null,
  after: null,
  ...fields,
});
