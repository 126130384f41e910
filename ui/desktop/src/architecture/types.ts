// The architecture commands' answers, in the shapes the program writes them.

export type Change = "added" | "removed" | "changed" | "same";
export type FindingStatus = "new" | "kept" | "resolved";
export type FindingKind =
  | "cycle"
  | "unstable-dependency"
  | "concrete-dependency"
  | "reaches-inside"
  | "wider-than-used"
  | "against-layers"
  | "separate-part"
  | "cycle-through-code"
  | "unused-dependency"
  | "changes-together"
  | "ambiguous-name"
  | "read-in-part";
export type ModuleKind = "app" | "library" | "test" | "example";
export type Ecosystem = "cargo" | "npm" | "cmake" | "qmake" | "go" | "python" | "maven" | "gradle" | "dotnet" | "folders";
export type MemberKind = "method" | "field" | "function";
export type Visibility = "public" | "hidden" | "internal" | "private";
export type CodeEdgeKind = "uses" | "implements" | "inherits";

export interface Place {
  path: string;
  line?: number;
  text?: string;
}

export interface Metrics {
  ca: number;
  ce: number;
  instability: number;
}

export interface Finding {
  kind: FindingKind;
  status: FindingStatus;
  modules: string[];
  message: string;
  nodes?: string[];
  at?: Place;
  fix?: string;
}

export interface Counts {
  modules: number;
  edges: number;
  cycles: number;
}

export interface Summary {
  before: Counts;
  after: Counts;
  modulesAdded: number;
  modulesRemoved: number;
  modulesChanged: number;
  edgesAdded: number;
  edgesRemoved: number;
  newFindings: number;
}

export interface MemberView {
  name: string;
  kind: MemberKind;
  visibility: Visibility;
  abstract: boolean;
  change: Change;
}

// A node of a module's inside: a type ("class", "struct", ...), "file", or "module" for another module.
export interface NodeCode {
  word: string;
  abstract: boolean;
  visibility: Visibility;
  file: string;
  line: number;
  members: MemberView[];
  outside: boolean;
}

export interface ModuleView {
  id: string;
  name: string;
  kind: ModuleKind;
  ecosystem: Ecosystem;
  dir: string;
  change: Change;
  level: number;
  before: Metrics | null;
  after: Metrics | null;
  code?: NodeCode;
  codeOf?: string;
  codeOfId?: string;
}

export interface EdgeView {
  from: string;
  to: string;
  change: Change;
  cycle: boolean;
  unstable: boolean;
  at?: Place;
  kind?: CodeEdgeKind;
  // Declared optional, feature-gated or as a peer; absent when not.
  optional?: boolean;
  // Declared for the tests only, as Maven's test scope; absent when not.
  test?: boolean;
}

// The answer of the view and inside commands.
export interface View {
  modules: ModuleView[];
  edges: EdgeView[];
  findings: Finding[];
  summary: Summary;
  repositories: string[];
}

export interface Abstractness {
  types: number;
  abstracts: number;
  all: number;
}

export interface TypesChanged {
  added: number;
  removed: number;
  changed: number;
}

export interface ModuleCode {
  id: string;
  before: Abstractness | null;
  after: Abstractness | null;
  changed?: TypesChanged;
}

export interface Undeclared {
  from: string;
  to: string;
  uses: number;
  change: Change;
  at: Place;
}

export interface Indirect extends Undeclared {
  via: string;
}

export interface Hotspot {
  path: string;
  churn: number;
  complexity: number;
  score: number;
}

// The answer of the code commands; "indirect" and "hotspots" are left out when empty.
export interface CodeView {
  modules: ModuleCode[];
  findings: Finding[];
  undeclared: Undeclared[];
  indirect?: Indirect[];
  typesBefore: number;
  typesAfter: number;
  newFindings: number;
  hotspots?: Hotspot[];
}

// What architecture_progress answers while a reading runs; null otherwise.
export interface ReadProgress {
  step: string;
  end: string;
  done: number;
  total: number;
  overall: number | null;
  place: string;
  // Files read as empty facts, each "path: why", the first of them; and how many in all.
  skipped?: string[];
  skipped_total?: number;
}

// One coverage report of the policy's [crap] as read. `written` is null when
// there is no such file yet; `error` says why a report is not used.
export interface ReportRead {
  path: string;
  written: number | null;
  files: number;
  error: string | null;
}

// The CRAP summary of a module's or a code node's scored functions. A score or
// coverage that is not a number comes as null.
export interface NodeCrap {
  worst: number | null;
  worstName: string;
  worstFile: string;
  worstLine: number;
  functions: number;
  // Scoring above freeUpTo, and over the limit.
  high: number;
  over: number;
  coverage: number | null;
  // Some of its coverage was measured on another version of its files.
  stale: boolean;
  // Each member name's worst score, and the coverage of the function that scores it.
  members: Record<string, number | null>;
  memberCoverage: Record<string, number | null>;
}

// The scores of one end; `nodes` holds the types and files of the module asked for, if any.
export interface Scores {
  nodes: Record<string, NodeCrap>;
  modules: Record<string, NodeCrap>;
  functions: number;
  over: number;
}

// The answer of the _crap commands; an end without measured coverage is null.
export interface CrapView {
  reports: ReportRead[];
  command: string | null;
  freeUpTo: number | null;
  before: Scores | null;
  after: Scores | null;
}

// How one place reads the architecture of what it shows: the view, and the
// rest when the backend has it.
export interface ArchitectureLoaders {
  view(): Promise<View>;
  code?(): Promise<CodeView>;
  inside?(module: string): Promise<View>;
  file?(path: string, before: boolean): Promise<string | null>;
  // The CRAP scores of every module, and with a module also of its types and files.
  crap?(module?: string): Promise<CrapView>;
  progress?(): Promise<ReadProgress | null>;
}

export const EMPTY_SUMMARY: Summary = {
  before: { modules: 0, edges: 0, cycles: 0 },
  after: { modules: 0, edges: 0, cycles: 0 },
  modulesAdded: 0,
  modulesRemoved: 0,
  modulesChanged: 0,
  edgesAdded: 0,
  edgesRemoved: 0,
  newFindings: 0,
};
