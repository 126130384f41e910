// What the CRAP layer makes of the CRAP answers: a card's worst score and
// coverage, a module's functions worst first, and the policy's reports.

import { shortTime } from "../model/changes";
import { plural } from "./texts";
import type { CrapView, NodeCrap, Scores } from "./types";

export type Tone = "crap-over" | "crap-warn" | null;

export interface CardCrap {
  text: string;
  tone: Tone;
}

export interface FunctionCrap {
  key: string;
  name: string;
  score: number | null;
  coverage: number | null;
  stale: boolean;
  tone: Tone;
}

export const scoreText = (score: number | null) => (score === null ? "?" : score.toFixed(1));
export const coverageText = (coverage: number | null) => (coverage === null ? "?" : Math.round(coverage * 100) + "%");

// Red over the limit, amber above the score up to which functions are free.
export function tone(over: boolean, score: number | null, freeUpTo: number | null): Tone {
  if (over) return "crap-over";
  return score !== null && freeUpTo !== null && score > freeUpTo ? "crap-warn" : null;
}

export const scoresAt = (view: CrapView, before: boolean): Scores | null => (before ? view.before : view.after);

const own = (map: Record<string, NodeCrap>, id: string) => (Object.hasOwn(map, id) ? map[id] : undefined);

// A card is a code node inside a module, or a module.
export const crapOf = (scores: Scores | null, id: string): NodeCrap | undefined => (scores ? (own(scores.nodes, id) ?? own(scores.modules, id)) : undefined);

export const cardCrap = (node: NodeCrap, freeUpTo: number | null): CardCrap => ({
  text: "CRAP " + scoreText(node.worst) + " · " + coverageText(node.coverage),
  tone: tone(node.over > 0, node.worst, freeUpTo),
});

const worstFirst = (a: FunctionCrap, b: FunctionCrap) => (b.score ?? -Infinity) - (a.score ?? -Infinity) || (a.name < b.name ? -1 : a.name > b.name ? 1 : 0);

// The functions of the given groups (types and files), worst first, each with
// its own coverage. The scores give staleness per group, so a function shows
// its group's; and they count the functions over the limit per group, which
// are its worst ones.
export function functionCraps(groups: readonly (readonly [string, NodeCrap])[], freeUpTo: number | null): FunctionCrap[] {
  const rows: FunctionCrap[] = [];
  for (const [id, node] of groups) {
    const owner = id.startsWith("type:") && id.includes("#") ? id.slice(id.indexOf("#") + 1) + "." : "";
    const members = Object.entries(node.members)
      .map(([name, score]): FunctionCrap => ({ key: id + "\n" + name, name: owner + name, score, coverage: Object.hasOwn(node.memberCoverage, name) ? node.memberCoverage[name] : null, stale: node.stale, tone: null }))
      .sort(worstFirst);
    members.forEach((row, at) => (row.tone = tone(at < node.over && row.score !== null && freeUpTo !== null && row.score > freeUpTo, row.score, freeUpTo)));
    rows.push(...members);
  }
  return rows.sort(worstFirst);
}

// The groups whose functions a module's details list: its types and files when
// the scores were asked for that module, else the module as a whole.
export function moduleGroups(scores: Scores | null, module: string): [string, NodeCrap][] {
  if (!scores) return [];
  const nodes = Object.entries(scores.nodes);
  if (nodes.length > 0) return nodes;
  const whole = own(scores.modules, module);
  return whole ? [[module, whole]] : [];
}

export const NO_REPORT = "No coverage report is named in the policy's [crap]: the agent's quorvell-crap-setup skill sets one up.";

// The policy's reports as they were read, and what brings them up to date.
export function reportsLine(view: CrapView): string {
  if (view.reports.length === 0) return NO_REPORT;
  const reports = view.reports.map((report) => report.path + ": " + (report.error ?? (report.written === null ? "not written yet" : "written " + shortTime(report.written) + ", " + plural(report.files, "file") + " measured")));
  return (reports.length === 1 ? "Coverage report " : "Coverage reports ") + reports.join("; ") + (view.command ? "; run `" + view.command + "` to bring it up to date" : "") + ".";
}
