// The branch picker's pure pieces: how a query ranks and filters the rows, where
// the card goes beside its button, and the list's identifier.

export interface PickBranch {
  name: string;
  remote: boolean;
}

// A row shown before the branches, such as "the stream's own branch".
export interface ExtraRow {
  value: string;
  label: string;
}

export interface PickRow {
  value: string;
  label: string;
  // The group heading drawn above this row, where the group changes.
  heading: string | null;
}

export const MAX_BRANCH_ROWS = 100;

export function queryTerms(query: string): string[] {
  return query.toLowerCase().split(/\s+/).filter((term) => term !== "");
}

// Lower is better; null leaves the name out.
export function branchScore(name: string, terms: string[]): number | null {
  if (terms.length === 0) return 3;
  const lower = name.toLowerCase();
  if (!terms.every((term) => lower.includes(term))) return null;
  if (lower === terms.join(" ")) return 0;
  const first = terms[0];
  if (lower.split("/").includes(first)) return 1;
  if (lower.split(/[/\-_.]/).some((part) => part.startsWith(first))) return 2;
  return 3;
}

export interface RowOptions {
  extra?: ExtraRow[];
  include?: (branch: PickBranch) => boolean;
  first?: string[];
}

// The rows for a query, and how many matching branches did not fit.
export function pickRows<B extends PickBranch>(
  branches: readonly B[],
  query: string,
  { extra = [], include, first = [] }: RowOptions = {},
): { rows: PickRow[]; more: number } {
  const terms = queryTerms(query);
  const rows: PickRow[] = extra
    .filter((row) => branchScore(row.label, terms) !== null)
    .map((row) => ({ value: row.value, label: row.label, heading: null }));
  const firsts = new Set(first);
  const matches = branches
    .map((branch, at) => ({ branch, at, score: include && !include(branch) ? null : branchScore(branch.name, terms) }))
    .filter((match): match is { branch: B; at: number; score: number } => match.score !== null)
    .sort(
      (a, b) =>
        a.score - b.score ||
        Number(firsts.has(b.branch.name)) - Number(firsts.has(a.branch.name)) ||
        Number(a.branch.remote) - Number(b.branch.remote) ||
        a.at - b.at,
    );
  const kept = matches.slice(0, MAX_BRANCH_ROWS);
  let group: string | null = null;
  for (const { branch } of kept) {
    let heading: string | null = null;
    if (terms.length === 0) {
      const here = branch.remote ? "On the remote" : "Local";
      if (here !== group) heading = group = here;
    }
    rows.push({ value: branch.name, label: branch.name, heading });
  }
  return { rows, more: matches.length - kept.length };
}

export interface ButtonBox {
  left: number;
  top: number;
  bottom: number;
  width: number;
}

// Fixed-position style of the card: below the button when there is room, else above it.
export interface CardPlace {
  left: number;
  width: number;
  top?: number;
  bottom?: number;
  maxHeight: number;
}

export function cardPlace(button: ButtonBox, view: { width: number; height: number }): CardPlace {
  const width = Math.min(Math.max(button.width, 340), view.width - 16);
  const left = Math.max(8, Math.min(button.left, view.width - 8 - width));
  const below = view.height - button.bottom - 12;
  const above = button.top - 12;
  if (below >= 260 || below >= above) return { left, width, top: button.bottom + 4, maxHeight: Math.min(420, below) };
  return { left, width, bottom: view.height - button.top + 4, maxHeight: Math.min(420, above) };
}

export function listId(label: string): string {
  return "branches-" + label.replace(/\W+/g, "-").toLowerCase();
}
