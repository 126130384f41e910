// Diffs and review statuses for the review tests: a small change to walk
// through, a change of 1,000 files and one file of 20,000 lines.

import { longStream } from "./long_stream.mjs";

const blob = (n) => n.toString(16).padStart(40, "0");

export function fileDiff(path, patch, more = {}) {
  const lines = patch.split("\n").filter((line) => line !== "");
  return {
    path,
    oldPath: null,
    op: "M",
    source: "agent",
    binary: false,
    patch,
    additions: lines.filter((line) => line.startsWith("+")).length,
    deletions: lines.filter((line) => line.startsWith("-")).length,
    truncated: false,
    patchLines: lines.length,
    submodule: null,
    uncommitted: false,
    pointer: false,
    newBlob: blob(2),
    oldBlob: blob(1),
    ...more,
  };
}

export const diffView = (files) => ({ from: "f".repeat(40), to: "e".repeat(40), files, note: null, submodules: [] });

// One hunk of a C++ file: two lines changed among context.
function hunk(at, name) {
  return (
    `@@ -${at},6 +${at},6 @@ int ${name}()\n` +
    `   int total = 0;\n   for (int i = 0; i < count; ++i) {\n` +
    `-    total += values[i];\n+    total += checked(values[i]);\n` +
    `   }\n-  return total;\n+  return clamp(total);\n   }\n`
  );
}

export function manyFiles(count) {
  const files = [];
  for (let n = 0; n < count; n++) {
    const folder = `src/part${String(Math.floor(n / 40)).padStart(2, "0")}`;
    files.push(fileDiff(`${folder}/unit${String(n).padStart(4, "0")}.cpp`, hunk(10, "sum") + hunk(60, "total") + hunk(120, "count")));
  }
  return diffView(files);
}

// A new file of `lines` lines.
export function longFile(lines) {
  let patch = `@@ -0,0 +1,${lines} @@\n`;
  for (let n = 1; n <= lines; n++) patch += `+const value${n} = compute(${n}, "line ${n} of the generated table");\n`;
  return diffView([fileDiff("src/generated/table.ts", patch, { op: "A", oldBlob: null })]);
}

export const reviewHead = (branch) => ({
  head: { branch, target: "origin/main", head: "7d3f0c2a9b8e61f4c5d2a3b4e5f60718293a4b5c", base: "1a2b3c4", fingerprint: "f1", hasPolicy: true, personalPolicy: false, atMs: 0 },
  author: "ada",
});

export const reviewedChange = diffView([
  fileDiff("src/parser.cpp", "@@ -1,4 +1,4 @@\n #include \"parser.hpp\"\n-int parse(const char* text) {\n+int parse(std::string_view text) {\n   return read(text);\n }\n"),
  fileDiff("src/parser.hpp", "@@ -1,2 +1,3 @@\n #pragma once\n+#include <string_view>\n int parse(const char* text);\n"),
  fileDiff("README.md", "@@ -1 +1 @@\n-Parses text.\n+Parses text views.\n"),
]);

export const lineWhy = {
  commit: {
    sha: "3c1f".padEnd(40, "0"),
    short: "3c1f000",
    subject: "Read the header once",
    author: "Bo",
    timeMs: Date.UTC(2026, 10, 3, 14, 5),
    committedMs: Date.UTC(2026, 10, 3, 14, 5),
    streams: [{ id: "0c1e4a52-9d3b-4f6e-8a7c-5b2d1e0f9a99", title: "Faster header reads" }],
  },
  base: "1a2b3c4",
  offline: false,
  asked: { stream: "0c1e4a52-9d3b-4f6e-8a7c-5b2d1e0f9a99", prompt: "Read the header only once", answer: "It reads the header once now." },
};

// A teammate's stream on a branch, with its change and its review status.
export function reviewedSetup(id, title, diff, more = {}) {
  const repo = "/home/you/work/parser";
  const stream = longStream({ id, title, total: 12 });
  const workspaces = [{ path: repo, lastUsedMs: Date.now(), exists: true }];
  const project = { id: "path:" + repo, name: "parser", remote: null, streams: 1, workspaces };
  return {
    user: "you",
    streams: [{ ...stream, project: project.id, repo, own: false, branch: "stricter-parser", target: "origin/main" }],
    projects: [project],
    diffs: { [id]: diff },
    reviews: { [id]: reviewHead("stricter-parser") },
    ...more,
  };
}
