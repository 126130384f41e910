// Which words of the stream speak of a changed part of a file: the names and
// symbols of the change, the sentences that hold them and how well, and the
// traces a card shows, strongest first.

import type { PlanEntryData } from "../model/app";
import { clockTime } from "../stream/transcript/text";
import { firstLine, looksLikeCommand, type MadeBy } from "./origins";
import type { PatchRow } from "./patch";

export type TraceLevel = "cites" | "names" | "edit" | "file" | "commit" | "command" | "request" | "turn" | "hand" | "outside";

// In order of strength.
export const TRACE_LEVELS: readonly { level: TraceLevel; tag: string; meaning: string }[] = [
  { level: "cites", tag: "cites these lines", meaning: "Words of the stream that cite the lines changed here." },
  { level: "names", tag: "names this code", meaning: "Words of the stream that name code changed here." },
  { level: "edit", tag: "said at the edit", meaning: "What the agent said or thought right before the edit, without naming it." },
  { level: "file", tag: "about this file", meaning: "Words of the stream about the file, not about this part of it." },
  { level: "commit", tag: "commit message", meaning: "The subject of the commit the turn made; nothing closer speaks of it." },
  { level: "command", tag: "by a command", meaning: "A command the agent ran changed the file; nothing speaks of this part." },
  { level: "request", tag: "the request", meaning: "What the turn was asked; nothing in it speaks of this part." },
  { level: "turn", tag: "turn only", meaning: "Only the turn that made it is known; nothing in the stream speaks of it." },
  { level: "hand", tag: "by hand", meaning: "Changed by hand between turns; nothing in the stream speaks of it." },
  { level: "outside", tag: "outside the stream", meaning: "No turn or edit of the stream made it: a rebase or another commit." },
];
const strength = (level: TraceLevel) => TRACE_LEVELS.findIndex((one) => one.level === level);
export const traceTag = (level: TraceLevel) => TRACE_LEVELS[strength(level)].tag;
export const traceMeaning = (level: TraceLevel) => TRACE_LEVELS[strength(level)].meaning;

// Base names of files that name no code of their own: "index.ts", "main.rs", or the middle word of a test file.
const GENERIC = new Set(
  "test tests spec index main mod lib init __init__ cmakelists makefile package config settings types utils util".split(" "),
);
const COMMON = new Set(
  (
    "return const static bool true false this self null void string import from export function public private class struct impl else then with " +
    "that into for while match case break continue default async await new let mut pub use type interface extends implements throw throws catch " +
    "finally super yield delete typeof instanceof number boolean object undefined print println format vec some none result option error constexpr " +
    "override virtual inline auto char double float size_t unsigned signed include define ifdef ifndef endif pragma namespace template typename " +
    "nullptr explicit noexcept protected final enum union extern volatile mutable sizeof assert todo args value data name list item test file line " +
    "text path size count index info time node"
  ).split(" "),
);
const STANDARD = new Set(
  (
    "size_t shared_ptr unique_ptr weak_ptr static_cast dynamic_cast const_cast reinterpret_cast push_back emplace_back pop_back find_if any_of " +
    "all_of none_of remove_if to_string make_shared make_unique make_pair string_view unordered_map unordered_set"
  ).split(" "),
);

// A file's name without its extension, or for a generic one the nearest folder that is not.
export function baseName(path: string): string {
  const parts = path.split("/");
  const name = parts[parts.length - 1];
  const dot = name.lastIndexOf(".");
  const base = dot > 0 ? name.slice(0, dot) : name;
  if (!GENERIC.has(base.toLowerCase())) return base;
  for (let at = parts.length - 2; at >= 0; at--) if (!GENERIC.has(parts[at].toLowerCase())) return parts[at];
  return base;
}

// The other files of the diff, by their lower-cased base names.
export const othersOf = (paths: readonly string[], path: string): string[] => [
  ...new Set(paths.filter((one) => one !== path).map((one) => baseName(one).toLowerCase())),
];

// The file's base name, then the uncommon words of its added lines, each once.
export function symbolsOf(path: string, added: readonly string[]): string[] {
  const symbols: string[] = [];
  const seen = new Set<string>();
  const add = (word: string) => {
    const key = word.toLowerCase();
    if (seen.has(key)) return;
    seen.add(key);
    symbols.push(word);
  };
  const base = baseName(path);
  if (base.length >= 3) add(base);
  for (const line of added) for (const [word] of line.matchAll(/[A-Za-z_][A-Za-z0-9_]{3,}/g)) if (!COMMON.has(word.toLowerCase())) add(word);
  return symbols;
}

const HASH_COMMENTS = /\.(ya?ml|py|sh|toml|rb|pl|cmake|pro|pri)$|(^|\/)(CMakeLists\.txt|Makefile)$/;
const COMPOUND = /[a-z][A-Z]|[A-Z]{2}[a-z]|[A-Za-z0-9]_[A-Za-z0-9]/;
const isStandard = (word: string) => STANDARD.has(word) || /^u?int\d+_t$/.test(word);

// The names the changed rows use that look like code's own: compound words, comments left out.
export function namesIn(path: string, rows: readonly PatchRow[]): string[] {
  const changed = rows.filter((row) => row.kind === "add" || row.kind === "del").map((row) => row.text.slice(1));
  const hash = HASH_COMMENTS.test(path);
  const code = changed
    .join("\n")
    .replace(/\/\*[\s\S]*?\*\//g, " ")
    .split("\n")
    .map((line) => (hash ? line.replace(/#.*$/, "") : /^\s*\*/.test(line) ? "" : line.replace(/\/\/.*$/, "")));
  const names = new Set<string>();
  for (const line of code)
    for (const [word] of line.matchAll(/[A-Za-z_][A-Za-z0-9_]*/g)) if (word.length >= 4 && COMPOUND.test(word) && !isStandard(word)) names.add(word);
  return [...names];
}

const escaped = (word: string) => word.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
const wholeWord = (word: string) => new RegExp(`(^|[^A-Za-z0-9_])${escaped(word)}($|[^A-Za-z0-9_])`, "i");

// Kept texts, cleared whole when full: texts repeat across cards and renders.
const CACHE_SIZE = 5000;
const splits = new Map<string, string[]>();
const lowered = new Map<string, string>();
const cached = <T>(cache: Map<string, T>, key: string, make: () => T): T => {
  let found = cache.get(key);
  if (found === undefined) {
    if (cache.size >= CACHE_SIZE) cache.clear();
    cache.set(key, (found = make()));
  }
  return found;
};
export const lower = (text: string) => cached(lowered, text, () => text.toLowerCase());

const CODE_START = /^(\+|-|\d+[\t:]|@@|[{}]|#|\/\/)/;
const CODE_END = /[;{}]$/;
const CODE_WORD = /^(if|for|while|return|auto|const|static|void|bool|int)\b/;

// The sentences of a text that read as words, not code.
export function sentencesOf(text: string): string[] {
  return cached(splits, text, () =>
    text
      .split("\n")
      .flatMap((line) => line.split(/(?<=[.!?])\s+(?=[A-Z"'“‘(`])/))
      .map((one) => one.replace(/^\s*([-*•]|\d+[.)])\s+/, "").trim())
      .filter((one) => one !== "" && !CODE_START.test(one) && !CODE_END.test(one) && !CODE_WORD.test(one))
      .filter((one) => one.split(/\s+/).filter((word) => /^[A-Za-z]+[.,;:!?]?$/.test(word)).length >= 4),
  );
}

// The lower-case words of the symbols, each with the forms it takes in a sentence.
function familiesOf(symbols: readonly string[]): Set<string>[] {
  const words = new Set<string>();
  for (const symbol of symbols)
    for (const part of symbol.split(/(?<=[a-z0-9])(?=[A-Z])|[^A-Za-z0-9]+/))
      if (part.length >= 4 && !COMMON.has(part.toLowerCase())) words.add(part.toLowerCase());
  return [...words].map((word) => {
    const family = new Set([word, word + "s"]);
    if (word.length >= 5) for (const end of ["es", "ed", "d", "ing"]) family.add(word + end);
    const most = word.length >= 8 ? 3 : 1;
    for (let cut = 1; cut <= most && word.length - cut >= 4; cut++) family.add(word.slice(0, -cut));
    return family;
  });
}

// How well a sentence speaks of the symbols; 2 or more counts.
export function sentenceScore(sentence: string, symbols: readonly string[], others: readonly string[]): number {
  const text = lower(sentence);
  let score = 0;
  symbols.forEach((symbol, at) => {
    if (text.includes(symbol.toLowerCase())) score += at === 0 ? 4 : 2;
  });
  for (const other of others) if (other !== "" && text.includes(other)) score -= 3;
  const words = new Set(text.split(/[^a-z0-9_]+/));
  for (const family of familiesOf(symbols)) if ([...family].some((word) => words.has(word))) score += 1;
  return score;
}
export const COUNTS = 2;

// Names held by so many plan sentences that they tell nothing.
export function tooCommon(names: readonly string[], sentences: readonly string[]): Set<string> {
  const limit = Math.max(6, Math.ceil(sentences.length / 200));
  return new Set(names.filter((name) => sentences.filter((sentence) => wholeWord(name).test(sentence)).length >= limit));
}

export type WordsSource = "said" | "said-earlier" | "thought" | "answer" | "commit" | "command";
export const WORDS_LABEL: Record<WordsSource, string> = {
  said: "said before the edit",
  "said-earlier": "said earlier in the turn",
  thought: "thought before the edit",
  answer: "from the agent's answer",
  commit: "the commit's subject",
  command: "the command that made it",
};

interface Said {
  said: string | null;
  saidFresh: boolean;
  thought: string | null;
}
const saidOf = (made: MadeBy): Said[] => (made.edits.length > 0 ? made.edits : [made]);

// What the agent said or did around its edits that speaks of the symbols.
export function wordsOfTurn(made: MadeBy, symbols: readonly string[], others: readonly string[]): { source: WordsSource; text: string } | null {
  const parts = saidOf(made);
  const counts = (text: string) => sentencesOf(text).some((one) => sentenceScore(one, symbols, others) >= COUNTS);
  const fresh = parts.filter((one) => one.saidFresh && one.said).map((one) => one.said!);
  const counting = fresh.find(counts);
  if (counting) return { source: "said", text: counting };
  let best: { source: WordsSource; text: string; score: number } | null = null;
  const from = (source: WordsSource, texts: (string | null)[]) => {
    for (const text of texts)
      for (const sentence of text ? sentencesOf(text) : []) {
        const score = sentenceScore(sentence, symbols, others);
        if (score >= COUNTS && (!best || score > best.score)) best = { source, text: sentence, score };
      }
  };
  from("thought", parts.map((one) => one.thought));
  from("said-earlier", parts.filter((one) => !one.saidFresh).map((one) => one.said));
  from("answer", [made.answer]);
  if (best) return { source: (best as { source: WordsSource }).source, text: (best as { text: string }).text };
  const spoken = fresh.find((text) => text.trim().split(/\s+/).length >= 4);
  if (spoken) return { source: "said", text: spoken };
  if (made.commit) return { source: "commit", text: made.commit };
  if (made.command) return { source: "command", text: made.command };
  return null;
}

// The record's sentence that names most of the changed code's names, less other files'.
export function namingWords(made: MadeBy, names: readonly string[], others: readonly string[]): { source: WordsSource; text: string } | null {
  if (names.length === 0) return null;
  const parts = saidOf(made);
  const texts: [WordsSource, string | null][] = [
    ...parts.filter((one) => one.saidFresh).map((one) => ["said", one.said] as [WordsSource, string | null]),
    ...parts.map((one) => ["thought", one.thought] as [WordsSource, string | null]),
    ...parts.filter((one) => !one.saidFresh).map((one) => ["said-earlier", one.said] as [WordsSource, string | null]),
    ["answer", made.answer],
  ];
  const patterns = names.map(wholeWord);
  let best: { source: WordsSource; text: string; score: number } | null = null;
  for (const [source, text] of texts)
    for (const sentence of text ? sentencesOf(text) : []) {
      const held = patterns.filter((pattern) => pattern.test(sentence)).length;
      if (held === 0) continue;
      const score = held - others.filter((other) => other !== "" && lower(sentence).includes(other)).length;
      if (score > 0 && (!best || score > best.score)) best = { source, text: sentence, score };
    }
  return best && { source: best.source, text: best.text };
}

export interface PlanFind {
  entry: PlanEntryData;
  sentence: string;
  cites: boolean;
  total: number;
}

const CITE = /:(\d+)|\blines?\s+(\d+)(?:\s*[-–]\s*(\d+))?/g;

// Whether a sentence cites lines near the changed old lines, close after the file's name.
function cites(sentence: string, file: string, oldLines: readonly number[]): boolean {
  if (oldLines.length === 0) return false;
  for (let at = sentence.indexOf(file); at >= 0; at = sentence.indexOf(file, at + 1)) {
    const after = sentence.slice(at + file.length, at + file.length + 160);
    for (const found of after.matchAll(CITE)) {
      const from = Number(found[1] ?? found[2]);
      const to = Number(found[3] ?? from);
      if (oldLines.some((line) => line >= from - 5 && line <= to + 5)) return true;
    }
  }
  return false;
}

// The earlier material that best speaks of the file's change, outside the file's own turns of this stream.
export function planSearch(
  plan: readonly PlanEntryData[],
  own: ReadonlySet<string>,
  path: string,
  symbols: readonly string[],
  others: readonly string[],
  oldLines: readonly number[],
): PlanFind | null {
  if (symbols.length === 0) return null;
  const file = path.split("/").pop() ?? path;
  const words = [...familiesOf(symbols)].map((family) => [...family][0]);
  const first = symbols[0].toLowerCase();
  let best: PlanFind | null = null;
  for (const entry of plan) {
    if (entry.kind !== "report" && entry.own && entry.turn !== null && own.has(entry.turn)) continue;
    const text = lower(entry.text);
    if (!text.includes(first) && !words.some((word) => text.includes(word))) continue;
    for (const sentence of sentencesOf(entry.text)) {
      const score = sentenceScore(sentence, symbols, others);
      const cited = cites(sentence, file, oldLines);
      if (!cited && score < 6) continue;
      let total = score + (cited ? 8 : 0);
      if (entry.kind === "report") {
        if (text.includes(first)) total += 3;
        if (others.some((other) => other !== "" && text.slice(0, 300).includes(other))) total -= 4;
      }
      if (!best || total > best.total) best = { entry, sentence, cites: cited, total };
    }
  }
  return best;
}

// The plan sentences that speak of the file, best first, for the question asked of the agent.
export function planMaterial(plan: readonly PlanEntryData[], own: ReadonlySet<string>, symbols: readonly string[], others: readonly string[]): PlanEntryData[] {
  const scored: { entry: PlanEntryData; score: number }[] = [];
  for (const entry of plan) {
    if (entry.own && entry.turn !== null && own.has(entry.turn)) continue;
    for (const sentence of sentencesOf(entry.text)) {
      const score = sentenceScore(sentence, symbols, others);
      if (score >= 6) scored.push({ entry: { ...entry, text: sentence }, score });
    }
  }
  return scored.sort((a, b) => b.score - a.score).map((one) => one.entry);
}

export interface Trace {
  level: TraceLevel;
  // What the words are, as "said before the edit" or "From “Plan”".
  label: string;
  text: string;
  detail: string | null;
  // The plan's event it came from, to go to.
  source: PlanEntryData | null;
}

const markless = (text: string) => text.replace(/`|\*\*|__/g, "").replace(/\[([^\]]*)\]\([^)]*\)/g, "$1");
const cutLine = (line: string) => (line.length > 120 ? line.slice(0, 117) + "…" : line);

export function planLabel(entry: PlanEntryData): string {
  if (entry.own) return entry.kind === "summary" ? "From the summary this step began from" : "Earlier in this stream";
  return entry.title ? `From “${entry.title}”` : "From the earlier step";
}
const KIND_DETAIL: Record<PlanEntryData["kind"], string> = { answer: "the answer", thought: "a thought", report: "a sub-agent's report", summary: "the summary" };
export const goToLabel = (entry: PlanEntryData) => (entry.own ? "Go to it in this stream" : `Go to it in “${entry.title || "the earlier step"}”`);

export interface TraceInput {
  path: string;
  // The paths of every file of the diff.
  paths: readonly string[];
  // The rows of the hunk, or of the hunk around one line.
  rows: readonly PatchRow[];
  // The record that made them, if any is known.
  made: MadeBy | null;
  // The file's records, whose turns' own words are not the plan's.
  records: readonly MadeBy[];
  plan: readonly PlanEntryData[];
  time?(ms: number): string;
}

// Up to two traces and what stands in when they are weak, strongest first.
export function tracesOf(input: TraceInput): Trace[] {
  const { path, rows, made, plan } = input;
  const time = input.time ?? clockTime;
  const others = othersOf(input.paths, path);
  const sentences = plan.flatMap((entry) => sentencesOf(entry.text));
  const added = rows.filter((row) => row.kind === "add").map((row) => row.text.slice(1));
  const common = tooCommon([...namesIn(path, rows), ...symbolsOf(path, added).slice(1)], sentences);
  const names = namesIn(path, rows).filter((name) => !common.has(name));
  const symbols = symbolsOf(path, added).filter((symbol, at) => at === 0 || !common.has(symbol));
  const traces: Trace[] = [];
  if (made && made.turn !== null) {
    const naming = namingWords(made, names, others);
    const words = naming === null ? wordsOfTurn(made, symbols, others) : null;
    if (naming !== null) traces.push({ level: "names", label: WORDS_LABEL[naming.source], text: naming.text, detail: null, source: null });
    else if (words) {
      const level: TraceLevel =
        words.source === "command" ? "command" : words.source === "commit" ? "commit" : words.source === "said" || words.source === "thought" ? "edit" : "file";
      traces.push({ level, label: WORDS_LABEL[words.source], text: words.text, detail: null, source: null });
    }
  }
  const own = new Set(input.records.map((one) => one.turn).filter((turn): turn is string => turn !== null));
  const oldLines = rows.filter((row) => row.kind === "del").map((row) => row.old!);
  const found = planSearch(plan, own, path, symbols, others, oldLines.length > 0 ? oldLines : rows.filter((row) => row.old !== null).map((row) => row.old!));
  if (found) {
    const sentence = markless(found.sentence);
    const naming = names.some((name) => wholeWord(name).test(sentence)) || symbols.slice(1).some((symbol) => wholeWord(symbol).test(sentence));
    const level: TraceLevel = found.cites ? "cites" : naming && sentence !== traces[0]?.text ? "names" : "file";
    const detail = `— ${KIND_DETAIL[found.entry.kind]}, ${time(found.entry.atMs)}${found.cites ? ", citing these lines" : ""}`;
    traces.push({ level, label: planLabel(found.entry), text: sentence, detail, source: found.entry });
  }
  traces.sort((a, b) => strength(a.level) - strength(b.level));
  if (traces.length > 0 && strength(traces[0].level) > strength("names") && made?.prompt) {
    const line = looksLikeCommand(made.prompt) ? "a pasted command" : cutLine(firstLine(made.prompt));
    traces.push({ level: "request", label: "the request", text: line, detail: null, source: null });
  }
  if (traces.length === 0) {
    const level: TraceLevel = !made ? "outside" : made.turn === null ? "hand" : "turn";
    traces.push({ level, label: traceTag(level), text: traceMeaning(level), detail: null, source: null });
  }
  return traces;
}
