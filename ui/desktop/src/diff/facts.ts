// What the diff itself shows about a hunk: the functions it adds and where the
// change calls them, and code moved into it from elsewhere in the change.

import { parsePatch, type PatchRow } from "./patch";
import { baseName } from "./traces";

export interface DiffFile {
  path: string;
  patch: string;
}

const CONTROL = new Set(["if", "for", "while", "switch", "return", "catch", "sizeof", "else", "do", "new", "delete"]);
const STARTS = /^(return|else|throw|co_return|delete|new)\b/;
const HEADER = /\.(h|hh|hpp|hxx)$/;
const SPECIAL = /^((?:[A-Za-z_]\w*::)*)([A-Za-z_]\w*)::(~?)\2\s*\(/;
const DECLARED = /^[\w:<>,*&\s[\]]*?[\w>*&\]]\s+[*&]*((?:[A-Za-z_]\w*::)*)(~?[A-Za-z_]\w*)\s*\(/;

interface Declared {
  // As it reads in the code: "run", or "Gauge::Gauge".
  name: string;
  // The bare name calls use.
  called: string;
  within: string | null;
}

// The function a line declares, if it does.
export function declaredIn(line: string): Declared | null {
  const text = line.trim();
  if (text === "" || /^(\/\/|\/\*|\*|#)/.test(text) || STARTS.test(text)) return null;
  const special = SPECIAL.exec(text);
  if (special) {
    const name = `${special[2]}::${special[3]}${special[2]}`;
    return { name, called: special[2], within: special[2] };
  }
  const found = DECLARED.exec(text);
  if (!found) return null;
  const before = text.slice(0, found.index + found[0].length - 1);
  if (/=/.test(before.replace(/operator\s*=+/, ""))) return null;
  const called = found[2];
  const words = before.split(/[^\w]+/).filter(Boolean);
  if (CONTROL.has(called) || words.some((word) => CONTROL.has(word))) return null;
  const within = found[1] ? found[1].slice(0, -2).split("::").pop()! : null;
  return { name: found[1] + called, called, within };
}

const indentOk = (line: string, path: string) => {
  const lead = /^[ \t]*/.exec(line)![0].length;
  return lead === 0 || (HEADER.test(path) && lead <= 8 && !line.startsWith("\t"));
};

const textOf = (row: PatchRow) => row.text.slice(1);
const hunkFunction = (header: string) => {
  const context = /^@@[^@]*@@\s?(.*)$/.exec(header)?.[1] ?? "";
  return context === "" ? null : declaredIn(context);
};

// The function around a row of a patch's rows: the nearest declaration above on the
// row's own side of the hunk, else the one the hunk header names.
function functionAround(rows: readonly PatchRow[], at: number): Declared | null {
  const side = rows[at].kind === "del" ? "add" : "del";
  for (let i = at; i >= 0; i--) {
    const row = rows[i];
    if (row.kind === "hunk") return hunkFunction(row.text);
    if (row.kind === side) continue;
    const declared = declaredIn(textOf(row));
    if (declared && indentOk(textOf(row), "")) return declared;
  }
  return null;
}

const escaped = (word: string) => word.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
const fileName = (path: string) => path.split("/").pop() ?? path;

// Each file's rows, parsed once however many hunks are read against it.
const parses = new WeakMap<DiffFile, PatchRow[]>();
function rowsOf(file: DiffFile): PatchRow[] {
  let rows = parses.get(file);
  if (!rows) parses.set(file, (rows = parsePatch(file.patch).rows));
  return rows;
}

// The facts of one hunk of `path`, read against every file of the diff.
export function factsOf(path: string, hunk: readonly PatchRow[], files: readonly DiffFile[]): string[] {
  const facts: string[] = [];
  const parsed = files.map((file) => ({ path: file.path, rows: rowsOf(file) }));
  const own = parsed.find((file) => file.path === path)?.rows ?? [];
  const removedHere = own.filter((row) => row.kind === "del").map((row) => declaredIn(textOf(row))?.called);
  const base = baseName(path);
  const seen = new Set<string>();
  for (const row of hunk) {
    if (row.kind !== "add" || !indentOk(textOf(row), path)) continue;
    const declared = declaredIn(textOf(row));
    if (!declared || declared.called === base || removedHere.includes(declared.called) || seen.has(declared.name)) continue;
    seen.add(declared.name);
    const places: string[] = [];
    const member = new RegExp(`(->|\\.)${escaped(declared.called)}\\s*\\(`);
    const bare = new RegExp(`(^|[^\\w:~>.])${escaped(declared.called)}\\s*\\(`);
    for (const file of parsed)
      file.rows.forEach((one, at) => {
        if (one.kind !== "add") return;
        const line = textOf(one);
        if (declaredIn(line)?.called === declared.called) return;
        const around = functionAround(file.rows, at);
        const viaMember = member.test(line);
        if (!viaMember && !(bare.test(line) && (declared.within === null || around?.within === declared.within || around?.called === declared.within)))
          return;
        const place = around ? (file.path === path ? around.name : `${around.name} in ${fileName(file.path)}`) : fileName(file.path);
        if (!places.includes(place)) places.push(place);
      });
    facts.push(places.length > 0 ? `New: ${declared.name}, called from ${places.join(", ")}.` : `New: ${declared.name}, not called anywhere else in this change.`);
  }

  const added = new Set(hunk.filter((row) => row.kind === "add").map((row) => textOf(row).trim()).filter((line) => line.length >= 12));
  const removedInHunk = new Set(hunk.filter((row) => row.kind === "del").map((row) => row.old));
  const moved = new Map<string, number>();
  for (const file of parsed)
    file.rows.forEach((one, at) => {
      if (one.kind !== "del" || (file.path === path && removedInHunk.has(one.old))) return;
      if (!added.has(textOf(one).trim())) return;
      const around = functionAround(file.rows, at);
      const place = around ? (file.path === path ? around.name : `${around.name} in ${fileName(file.path)}`) : fileName(file.path);
      moved.set(place, (moved.get(place) ?? 0) + 1);
    });
  const most = [...moved].sort((a, b) => b[1] - a[1])[0];
  if (most && most[1] >= 3) facts.push(`${most[1]} of its lines were moved here from ${most[0]}.`);
  return facts;
}
