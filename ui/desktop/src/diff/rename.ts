// Renaming a name on the lines of the change's files that hold it as a whole word.

const escaped = (name: string) => name.replace(/[.*+?^${}()|[\]\\/]/g, "\\$&");

// Case-sensitive, not preceded and not followed by a word character.
export const wordPattern = (name: string) => new RegExp(`(?<!\\w)${escaped(name)}(?!\\w)`, "g");

export const validName = (name: string) => /^\w+$/.test(name);

export interface HoldingLine {
  // Counted from 1.
  line: number;
  text: string;
}

export function linesHolding(text: string, name: string): HoldingLine[] {
  const pattern = wordPattern(name);
  return text.split("\n").flatMap((line, at) => {
    pattern.lastIndex = 0;
    return pattern.test(line) ? [{ line: at + 1, text: line }] : [];
  });
}

// The text with every whole-word use of `name` on the chosen lines made `next`.
export function renameLines(text: string, name: string, next: string, chosen: ReadonlySet<number>): string {
  const pattern = wordPattern(name);
  return text
    .split("\n")
    .map((line, at) => (chosen.has(at + 1) ? line.replace(pattern, () => next) : line))
    .join("\n");
}

// "a (3 lines), b (1 line)" for at most five, with how many more files there are.
export function usesText(uses: readonly { path: string; count: number }[]): string {
  const shown = uses.slice(0, 5).map((use) => `${use.path} (${use.count} line${use.count === 1 ? "" : "s"})`);
  const more = uses.length - shown.length;
  return shown.join(", ") + (more > 0 ? ` and ${more} more file${more === 1 ? "" : "s"}` : "");
}
