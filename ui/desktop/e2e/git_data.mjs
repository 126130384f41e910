// A checkout's Git page as the program answers it: a stream's branch with
// changes in the top level and in a submodule, commits of two streams, and the
// same branch stopped in a merge on conflicts.

export const repo = "/home/you/work/parser";
export const streamId = "0c1e4a52-9d3b-4f6e-8a7c-5b2d1e0f9a50";
const otherId = "0c1e4a52-9d3b-4f6e-8a7c-5b2d1e0f9a51";
export const streamTitle = "Tidy the parser";
export const fetchedMs = Date.UTC(2026, 11, 18, 9, 41);

const file = (path, more = {}) => ({
  path, origPath: null, staged: ".", unstaged: "M", submodule: null, children: [], branch: null, sync: null,
  untracking: false, additions: 3, deletions: 1, ...more,
});

const sha = (digit) => digit.repeat(40);
const commit = (digit, subject, streams, at) => ({
  sha: sha(digit), short: digit.repeat(7), subject, author: "you", timeMs: at, committedMs: at, streams,
});

const branches = [
  { name: "tidy", current: true, remote: false, upstream: "origin/tidy" },
  { name: "main", current: false, remote: false, upstream: "origin/main" },
  { name: "origin/main", current: false, remote: true, upstream: null },
  { name: "origin/tidy", current: false, remote: true, upstream: null },
  { name: "origin/lexer", current: false, remote: true, upstream: null },
];

export const onBranch = {
  workspace: repo, branch: "tidy", head: sha("3"), upstream: "origin/tidy", ahead: 1, behind: 0,
  files: [
    file("src/parse.c"),
    file("lib", {
      submodule: ["modified"], branch: "main", additions: null, deletions: null,
      children: [file("x.c", { additions: 5, deletions: 0 })],
    }),
  ],
  branches, remote: { name: "origin", url: "https://example.com/parser.git" }, fetchedMs, target: "origin/main",
  targetAhead: 2, targetBehind: 0, operation: null, operationInfo: null, conflicts: [], stashes: [], rewrittenHere: false,
};

const at = Date.UTC(2026, 11, 18, 8, 0);
export const branchCommits = {
  target: "origin/main",
  commits: [
    commit("2", "Read the header once", [{ id: otherId, title: "Speed up the lexer" }], at),
    commit("3", "Split the parser's tables", [{ id: streamId, title: streamTitle }], at + 60_000),
  ],
  onRemote: [sha("2")],
};

export const lastCommit = {
  sha: sha("3"), message: "Split the parser's tables", pushed: false,
  files: [{ path: "src/tables.c", op: "M", additions: 12, deletions: 4 }],
};

export const commitViews = {
  [sha("2")]: { sha: sha("2"), message: "Read the header once", pushed: true, files: [{ path: "src/header.c", op: "M", additions: 2, deletions: 2 }] },
};

export const merging = {
  ...onBranch,
  files: [file("src/parse.c", { staged: "U", unstaged: "U" }), file("src/lex.c", { staged: "U", unstaged: "U" }), file("old.c", { staged: "D", unstaged: "U" })],
  operation: "merge",
  operationInfo: { kind: "merge", branch: "tidy", other: "origin/main", commit: null, step: 0, steps: 0, pending: [], start: sha("3") },
  conflicts: [
    { path: "src/parse.c", state: "UU", conflicts: 2, resolved: false },
    { path: "src/lex.c", state: "UU", conflicts: 0, resolved: false },
    { path: "old.c", state: "DU", conflicts: 0, resolved: false },
  ],
};

export const rebasing = {
  ...onBranch,
  files: [file("src/tables.c", { staged: "U", unstaged: "U" })],
  operation: "rebase",
  operationInfo: {
    kind: "rebase", branch: "tidy", other: "origin/main", commit: { sha: sha("4"), subject: "Split the parser's tables" }, step: 2, steps: 3,
    pending: [{ sha: sha("5"), subject: "Name the tables" }], start: sha("3"),
  },
  conflicts: [{ path: "src/tables.c", state: "UU", conflicts: 1, resolved: false }],
};

export function gitSetup(status, more = {}) {
  const workspaces = [{ path: repo, lastUsedMs: Date.now(), exists: true }];
  const project = { id: "path:" + repo, name: "parser", remote: null, streams: 1, workspaces };
  return {
    user: "you",
    streams: [{ id: streamId, title: streamTitle, project: project.id, repo, branch: "tidy", target: "origin/main", events: [] }],
    projects: [project],
    git: { [repo]: { status, branchCommits, lastCommit, commitViews } },
    ...more,
  };
}

// The Git tab's card of the checkout's next step.
export const card = (page) => page.getByRole("region", { name: "Next step" });
