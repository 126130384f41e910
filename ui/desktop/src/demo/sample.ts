// Plain mode's starting files and the working-tree diff the changes view shows.

import type { SampleChange } from "./files";

const UPLOAD = `import { readFile } from "node:fs/promises";

// Sends one file to the Quorvell demo server.
export async function upload(path: string, url: string): Promise<number> {
  const body = await readFile(path);
  const answer = await fetch(url, { method: "PUT", body });
  return answer.status;
}
`;
const UPLOAD_NEW = UPLOAD.replace("return answer.status;", "if (!answer.ok) throw new Error(`upload failed: ${answer.status}`);\n  return answer.status;");
const GAUGE_C = `#include "gauge.h"

int gauge_read(const struct gauge *g) {
  return g->raw * g->scale;
}
`;
const GAUGE_C_NEW = GAUGE_C.replace("return g->raw * g->scale;", "if (!g) return 0;\n  return g->raw * g->scale;");
const CMAKE = `cmake_minimum_required(VERSION 3.24)
project(dock C)
add_subdirectory(vendor/gauges)
add_executable(dock src/dock.c)
`;
const DOCK = `#include <stdio.h>

// The dock widget: one line per gauge.
void dock_draw(void) {
  puts("gauges");
}
`;
const RETRY = `// Tries an upload again, waiting longer each time.
export async function retry<T>(times: number, work: () => Promise<T>): Promise<T> {
  for (let at = 1; ; at++) {
    try {
      return await work();
    } catch (error) {
      if (at >= times) throw error;
      await new Promise((done) => setTimeout(done, 100 * at));
    }
  }
}
`;
const OLD_NOTES = "Notes from the first try at the dock.\n";

export const SAMPLE_TEXTS: Readonly<Record<string, string>> = {
  "src/upload.ts": UPLOAD_NEW,
  "vendor/gauges/gauge.c": GAUGE_C_NEW,
  "CMakeLists.txt": CMAKE,
  "src/dock.c": DOCK,
  "src/retry.ts": RETRY,
};

export const SAMPLE_DIFF: readonly SampleChange[] = [
  { path: "vendor/gauges", old: "4f1c2a9", new: "9b7e3d1", pointer: true },
  { path: "src/upload.ts", old: UPLOAD, new: UPLOAD_NEW },
  { path: "src/retry.ts", old: null, new: RETRY },
  { path: "docs/old-notes.md", old: OLD_NOTES, new: null },
  { path: "vendor/gauges/gauge.c", old: GAUGE_C, new: GAUGE_C_NEW, submodule: "vendor/gauges" },
];

export const statusFile = (path: string, unstaged: string, submodule: string[] | null = null) => ({
  path,
  origPath: null,
  staged: ".",
  unstaged,
  submodule,
  children: [],
  branch: null,
  sync: null,
  untracking: false,
  additions: null,
  deletions: null,
});

export const sampleStatus = (workspace: string) => ({
  workspace,
  branch: "feature",
  head: "9b7e3d1c0a4f5e6d7c8b9a0f1e2d3c4b5a697887",
  upstream: null,
  ahead: 0,
  behind: 0,
  files: [statusFile("src/upload.ts", "M"), statusFile("src/retry.ts", "?"), statusFile("vendor/gauges", "M", ["commit"])],
  branches: [{ name: "feature", current: true, remote: false, upstream: null }],
  remote: null,
  fetchedMs: null,
  target: "origin/main",
  targetAhead: 0,
  targetBehind: 0,
  operation: null,
  operationInfo: null,
  conflicts: [],
  stashes: [],
  rewrittenHere: false,
});
export const SAMPLE_PLAN = `## Plan

1. Read how the gauges are drawn.
2. Add a retry around the upload.
3. Test both with a small fixture.`;

export const SAMPLE_QUESTIONS = [
  { text: "Which gauge should the dock show first?", choices: ["Pressure", "Temperature"], context: null },
  { text: "Should failed uploads be retried?", choices: ["Yes, three times", "No"], context: null },
  { text: "What should the new module be called?", choices: [], context: "It holds the retry and the upload." },
];

export const SAMPLE_AGENT_ANSWER = "I looked at the lines you pointed at: they keep the upload's error, so the retry can tell a lost connection from a refusal.";
