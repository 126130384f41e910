// Architecture answers for the window tests, in the shapes the program writes:
// a Cargo workspace's crates at a checkout's head, a change to it that adds a
// dependency closing a cycle, and a checkout of 300 modules.

const metrics = (ca, ce) => ({ ca, ce, instability: ca + ce === 0 ? 0 : Math.round((ce / (ca + ce)) * 100) / 100 });

const crate = (dir, fields = {}) => ({
  id: "cargo:" + dir,
  name: dir.split("/").pop(),
  kind: "library",
  ecosystem: "cargo",
  dir,
  change: "same",
  level: 0,
  before: metrics(1, 1),
  after: metrics(1, 1),
  ...fields,
});

const edge = (from, to, fields = {}) => ({ from: "cargo:" + from, to: "cargo:" + to, change: "same", cycle: false, unstable: false, ...fields });

const counts = (modules, edges, cycles) => ({ modules, edges, cycles });

const summary = (fields = {}) => ({
  before: counts(0, 0, 0), after: counts(0, 0, 0), modulesAdded: 0, modulesRemoved: 0, modulesChanged: 0,
  edgesAdded: 0, edgesRemoved: 0, newFindings: 0, ...fields,
});

const headModules = [
  crate("crates/app", { kind: "app", level: 3, before: metrics(0, 3), after: metrics(0, 3) }),
  crate("crates/cli", { kind: "app", level: 3, before: metrics(0, 2), after: metrics(0, 2) }),
  crate("crates/net", { level: 2, before: metrics(1, 2), after: metrics(1, 2) }),
  crate("crates/store", { level: 1, before: metrics(3, 1), after: metrics(3, 1) }),
  crate("crates/core", { level: 0, before: metrics(4, 0), after: metrics(4, 0) }),
  crate("crates/util", { level: 0, before: metrics(2, 0), after: metrics(2, 0) }),
  crate("crates/core/tests", { name: "core-tests", kind: "test", level: 1 }),
  crate("examples/demo", { name: "demo", kind: "example", level: 4 }),
].sort((a, b) => (a.id < b.id ? -1 : 1));

const headEdges = [
  edge("crates/app", "crates/net", { at: { path: "crates/app/Cargo.toml", line: 8 } }),
  edge("crates/app", "crates/store"),
  edge("crates/app", "crates/util"),
  edge("crates/cli", "crates/store"),
  edge("crates/cli", "crates/core"),
  edge("crates/net", "crates/store"),
  edge("crates/net", "crates/core"),
  edge("crates/store", "crates/core"),
  edge("crates/store", "crates/util"),
  edge("crates/core/tests", "crates/core"),
  edge("examples/demo", "crates/app"),
].sort((a, b) => (a.from + a.to < b.from + b.to ? -1 : 1));

const nodeCode = (fields) => ({ word: "struct", abstract: false, visibility: "public", file: "", line: 1, members: [], outside: false, ...fields });
const member = (name, kind = "method", more = {}) => ({ name, kind, visibility: "public", abstract: false, change: "same", ...more });

const coreInside = {
  modules: [
    { id: "cargo:crates/util", name: "util", kind: "library", ecosystem: "cargo", dir: "", change: "same", level: 0, before: null, after: null, code: nodeCode({ word: "module", file: "crates/util/Cargo.toml", outside: true }) },
    { id: "file:crates/core/src/lib.rs", name: "lib.rs", kind: "library", ecosystem: "cargo", dir: "src", change: "same", level: 1, before: null, after: null, code: nodeCode({ word: "file", file: "crates/core/src/lib.rs" }) },
    {
      id: "type:crates/core#Parser", name: "Parser", kind: "library", ecosystem: "cargo", dir: "src", change: "same", level: 1, before: null, after: null,
      code: nodeCode({ file: "crates/core/src/parse.rs", line: 3, members: [member("new", "function"), member("parse"), member("tokens", "field", { visibility: "private" })] }),
    },
    {
      id: "type:crates/core#Token", name: "Token", kind: "library", ecosystem: "cargo", dir: "src", change: "same", level: 0, before: null, after: null,
      code: nodeCode({ word: "enum", file: "crates/core/src/token.rs", line: 1 }),
    },
  ],
  edges: [
    { from: "type:crates/core#Parser", to: "type:crates/core#Token", change: "same", cycle: false, unstable: false, kind: "uses" },
    { from: "type:crates/core#Parser", to: "cargo:crates/util", change: "same", cycle: false, unstable: false, kind: "uses" },
  ],
  findings: [],
  summary: summary({ before: counts(4, 2, 0), after: counts(4, 2, 0) }),
  repositories: [],
};

const files = {
  "crates/core/src/parse.rs": "use crate::token::Token;\n\npub struct Parser {\n    tokens: Vec<Token>,\n}\n\nimpl Parser {\n    pub fn new() -> Self { Parser { tokens: Vec::new() } }\n    pub fn parse(&mut self, text: &str) -> usize { text.len() }\n}\n",
  "crates/core/src/lib.rs": "pub mod parse;\npub mod token;\n",
};

const headCode = {
  modules: [
    { id: "cargo:crates/core", before: { types: 6, abstracts: 1, all: 7 }, after: { types: 6, abstracts: 1, all: 7 } },
    { id: "cargo:crates/store", before: { types: 4, abstracts: 2, all: 4 }, after: { types: 4, abstracts: 2, all: 4 } },
    { id: "cargo:crates/net", before: { types: 3, abstracts: 0, all: 3 }, after: { types: 3, abstracts: 0, all: 3 } },
  ],
  findings: [],
  undeclared: [],
  typesBefore: 13,
  typesAfter: 13,
  newFindings: 0,
  hotspots: [
    { path: "crates/store/src/pages.rs", churn: 14, complexity: 41, score: 574 },
    { path: "crates/core/src/parse.rs", churn: 9, complexity: 22, score: 198 },
  ],
};

export const checkoutArchitecture = {
  view: { modules: headModules, edges: headEdges, findings: [], summary: summary({ before: counts(8, 11, 0), after: counts(8, 11, 0) }), repositories: [] },
  code: headCode,
  insides: { "cargo:crates/core": coreInside },
  files,
};

// The stream's change: core now depends on store, which depends on core; app no longer uses util.
const changedModules = headModules.map((module) =>
  module.id === "cargo:crates/core" ? { ...module, change: "changed", after: metrics(4, 1) } : module.id === "cargo:crates/store" ? { ...module, change: "changed" } : module,
);
const changedEdges = [
  ...headEdges.map((each) =>
    each.from === "cargo:crates/store" && each.to === "cargo:crates/core" ? { ...each, cycle: true } : each.from === "cargo:crates/app" && each.to === "cargo:crates/util" ? { ...each, change: "removed" } : each,
  ),
  edge("crates/core", "crates/store", { change: "added", cycle: true, at: { path: "crates/core/Cargo.toml", line: 11, text: 'store = { path = "../store" }' } }),
].sort((a, b) => (a.from + a.to < b.from + b.to ? -1 : 1));

export const streamArchitecture = {
  view: {
    modules: changedModules,
    edges: changedEdges,
    findings: [
      {
        kind: "cycle", status: "new", modules: ["cargo:crates/core", "cargo:crates/store"], message: "core and store depend on each other",
        at: { path: "crates/core/Cargo.toml", line: 11 }, fix: "Move what core needs from store into core, or into a crate both depend on.",
      },
      {
        kind: "unstable-dependency", status: "new", modules: ["cargo:crates/core", "cargo:crates/store"],
        message: "core (I 0.20) depends on store (I 0.25), which is less stable: it changes for more reasons",
      },
    ],
    summary: summary({ before: counts(8, 11, 0), after: counts(8, 11, 1), modulesChanged: 2, edgesAdded: 1, edgesRemoved: 1, newFindings: 2 }),
    repositories: [],
  },
  code: {
    ...headCode,
    findings: [
      {
        kind: "reaches-inside", status: "new", modules: ["cargo:crates/core", "cargo:crates/store"], message: "core reaches inside store: it uses store::pages::Page, which store does not export",
        nodes: ["type:crates/core#Parser"], at: { path: "crates/core/src/parse.rs", line: 1 },
      },
    ],
    undeclared: [{ from: "cargo:crates/net", to: "cargo:crates/util", uses: 3, change: "added", at: { path: "crates/net/src/client.rs", line: 27 } }],
    newFindings: 1,
  },
  insides: { "cargo:crates/core": coreInside },
  files,
};

// 300 crates in 30 folders, each depending on the one before it in its folder;
// a folder holds `levels` crates, one to a layer.
export function bigCheckout(count = 300, levels = 10) {
  const modules = [];
  const edges = [];
  const folder = (at) => `crates/part${String(Math.floor(at / levels)).padStart(2, "0")}`;
  for (let at = 0; at < count; at++) {
    const dir = `${folder(at)}/m${at}`;
    modules.push(crate(dir, { level: at % levels }));
    if (at % levels > 0) edges.push({ from: "cargo:" + dir, to: "cargo:" + `${folder(at)}/m${at - 1}`, change: "same", cycle: false, unstable: false });
  }
  modules.sort((a, b) => (a.id < b.id ? -1 : 1));
  return { view: { modules, edges, findings: [], summary: summary({ after: counts(count, edges.length, 0) }), repositories: [] }, code: null, insides: {}, files: {} };
}

export const languages = [
  {
    name: "Rust", modules: 8, sources: ["rs"], pack: null,
    tools: [
      { name: "cargo", file: false, gives: "the exact crates and features from cargo metadata", how: "rustup, from rustup.rs", found: true },
      { name: "cargo-llvm-cov", file: false, gives: "coverage of the tests", how: "cargo install cargo-llvm-cov", found: false },
    ],
  },
  { name: "Go", modules: 0, sources: ["go"], pack: null, tools: [] },
  { name: "Python", modules: 0, sources: ["py"], pack: null, tools: [] },
];

export const progressSteps = [
  { step: "build files", end: "after", done: 3, total: 8, overall: 0.1, place: "crates" },
  { step: "sources", end: "after", done: 40, total: 120, overall: 0.45, place: "crates/core/src" },
  { step: "names", end: "after", done: 100, total: 120, overall: 0.8, place: "crates/store/src" },
];

// Another stream's change, of other crates.
export const lexerArchitecture = {
  view: {
    modules: [crate("lexer", { level: 1, change: "added", before: null }), crate("tokens", { level: 0 })],
    edges: [edge("lexer", "tokens", { change: "added" })],
    findings: [],
    summary: summary({ before: counts(1, 0, 0), after: counts(2, 1, 0), modulesAdded: 1, edgesAdded: 1 }),
    repositories: [],
  },
  code: null,
  insides: {},
  files: {},
};

// The CRAP answers at the head: the policy names coverage.xml, whose last run
// measured parse.rs as it is and lib.rs before its last edit.
// Each member's coverage is its node's, as the program answers when a node's functions share one coverage.
const crapNode = (worst, fields = {}) => {
  const node = { worst, worstName: "run", worstFile: "", worstLine: 1, functions: 1, high: 0, over: 0, coverage: 0.5, stale: false, members: {}, ...fields };
  return { memberCoverage: Object.fromEntries(Object.keys(node.members).map((name) => [name, node.coverage])), ...node };
};
const crapModules = {
  "cargo:crates/core": crapNode(42, { worstName: "Parser.parse", worstFile: "crates/core/src/parse.rs", worstLine: 9, functions: 3, high: 2, over: 1, coverage: 0.35, stale: true, members: { parse: 42, new: 1, tokens_of: 9.5 } }),
  "cargo:crates/store": crapNode(12.3, { worstName: "flush", worstFile: "crates/store/src/pages.rs", worstLine: 40, functions: 4, high: 1, coverage: 0.62, members: { flush: 12.3 } }),
  "cargo:crates/util": crapNode(2, { worstName: "trim", worstFile: "crates/util/src/lib.rs", coverage: 1, members: { trim: 2 } }),
};
const crapAnswer = (nodes) => ({
  reports: [{ path: "coverage.xml", written: 1798000000000, files: 9, error: null }],
  command: "cargo llvm-cov --cobertura --output-path coverage.xml",
  freeUpTo: 8,
  before: { nodes, modules: crapModules, functions: 8, over: 1 },
  after: { nodes, modules: crapModules, functions: 8, over: 1 },
});
export const checkoutCrap = {
  "": crapAnswer({}),
  "cargo:crates/core": crapAnswer({
    "type:crates/core#Parser": crapNode(42, { worstName: "Parser.parse", worstFile: "crates/core/src/parse.rs", worstLine: 9, functions: 2, high: 1, over: 1, coverage: 0.3, members: { parse: 42, new: 1 } }),
    "file:crates/core/src/lib.rs": crapNode(9.5, { worstName: "tokens_of", worstFile: "crates/core/src/lib.rs", worstLine: 3, high: 1, coverage: 0.5, stale: true, members: { tokens_of: 9.5 } }),
  }),
};
