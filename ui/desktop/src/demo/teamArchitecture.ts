// Team mode's architecture: the seven-module C++ workbench as the architecture
// commands read it (the packaged file), or with size=big a generated graph of
// 40 repositories of 15 modules, each with its tests.

import type { ArchitectureEntry, ArchitectureFile } from "./architecture/read";

export const TEAM_LANGUAGES = ["C and C++", "Rust", "JavaScript and TypeScript", "Python"];

const REPOSITORIES = 40;
const MODULES = 15;

const two = (n: number) => String(n).padStart(2, "0");
const metrics = (ca: number, ce: number) => ({ ca, ce, instability: ca + ce === 0 ? 0 : ce / (ca + ce) });

// A repository's modules each use the one before them, its first the first of
// the repository before it; a module's tests use the module.
export function bigArchitecture(): ArchitectureEntry {
  const modules = [];
  const edges = [];
  const repositories = [];
  for (let r = 0; r < REPOSITORIES; r++) {
    const repo = "studio-" + two(r + 1);
    repositories.push(repo);
    for (let m = 0; m < MODULES; m++) {
      const name = "part" + two(m + 1);
      const id = `cmake:${repo}/${name}#${name}`;
      const uses = m > 0 ? [`cmake:${repo}/part${two(m)}#part${two(m)}`] : r > 0 ? [`cmake:studio-${two(r)}/part01#part01`] : [];
      const usedBy = (m < MODULES - 1 ? 1 : 0) + (m === 0 && r < REPOSITORIES - 1 ? 1 : 0) + 1;
      const level = m + r;
      modules.push({ id, name, kind: m === MODULES - 1 ? "app" : "library", ecosystem: "cmake", dir: repo + "/" + name, change: "same", level, before: metrics(usedBy, uses.length), after: metrics(usedBy, uses.length) });
      modules.push({ id: id + "_tests", name: name + "_tests", kind: "test", ecosystem: "cmake", dir: repo + "/" + name + "/tests", change: "same", level: level + 1, before: metrics(0, 1), after: metrics(0, 1) });
      for (const to of uses) edges.push({ from: id, to, change: "same", cycle: false, unstable: false });
      edges.push({ from: id + "_tests", to: id, change: "same", cycle: false, unstable: false });
    }
  }
  const counts = { modules: modules.length, edges: edges.length, cycles: 0 };
  const summary = { before: counts, after: counts, modulesAdded: 0, modulesRemoved: 0, modulesChanged: 0, edgesAdded: 0, edgesRemoved: 0, newFindings: 0 };
  const code = { modules: [], findings: [], undeclared: [], typesBefore: 0, typesAfter: 0, newFindings: 0, hotspots: [] };
  return { view: { modules, edges, findings: [], summary, repositories }, code, insides: {}, crap: {}, files: {} };
}

// What another stream than the one under review shows: nothing read.
export const NO_ARCHITECTURE: ArchitectureEntry = { view: null, code: null, insides: {}, crap: {}, files: {} };

// The stream under review by its turns: its first, its second, else the whole branch.
export function reviewEntry(file: ArchitectureFile, turn: string | null): ArchitectureEntry {
  if (turn === "review-t1") return file.stream.t1;
  if (turn === "review-t2") return file.stream.t2;
  return file.stream.branch;
}

export const teamLanguages = (file: ArchitectureFile) => file.languages.filter((language) => TEAM_LANGUAGES.includes((language as { name?: string }).name ?? ""));
