// A failure's stack told in the places of the sources, read from the source
// maps of the scripts the page runs. Only development builds load this: their
// scripts carry maps, and built ones would only add a request that fails.

import { SourceMapConsumer } from "source-map-js";

// A place at the end of a line: "name@url:line:column" (WebKit) or
// "at name (url:line:column)" (Chromium).
const PLACE = /((?:https?|file):\/\/[^\s()]+):(\d+):(\d+)\)?\s*$/;

export interface Frame {
  indent: string;
  name: string;
  url: string;
  line: number;
  column: number;
}

export function frameOf(line: string): Frame | null {
  const found = PLACE.exec(line);
  if (!found) return null;
  const before = line.slice(0, found.index);
  const name = before.trim().replace(/^at\s+/, "").replace(/[@(]$/, "").trim();
  return { indent: /^\s*/.exec(before)![0], name, url: found[1], line: Number(found[2]), column: Number(found[3]) };
}

const MAP_URL = /\/[/*][#@]\s*sourceMappingURL=([^\s*]+)\s*(?:\*\/\s*)?$/m;

async function mapOf(url: string, fetchText: (url: string) => Promise<string>): Promise<SourceMapConsumer | null> {
  const script = await fetchText(url);
  const named = [...script.matchAll(new RegExp(MAP_URL, "gm"))].pop()?.[1];
  if (!named) return null;
  const inline = /^data:application\/json(?:;charset=[\w-]+)?;base64,(.*)$/.exec(named);
  const text = inline ? new TextDecoder().decode(Uint8Array.from(atob(inline[1]), (c) => c.charCodeAt(0))) : await fetchText(new URL(named, url).href);
  return new SourceMapConsumer(JSON.parse(text), url);
}

// Where a source sits in the project: the part from "src/" on, else its path.
const shortSource = (source: string) => {
  const path = source.replace(/^[a-z]+:\/\/[^/]*/, "").split("?")[0];
  const at = path.lastIndexOf("/src/");
  return at >= 0 ? path.slice(at + 1) : path;
};

// Every line that names a place in a mapped script is told at its source;
// the others, and every place no map covers, stay as they were.
export async function readableStack(stack: string, fetchText: (url: string) => Promise<string>): Promise<string> {
  const maps = new Map<string, Promise<SourceMapConsumer | null>>();
  const lines = await Promise.all(
    stack.split("\n").map(async (line) => {
      const frame = frameOf(line);
      if (!frame) return line;
      if (!maps.has(frame.url)) maps.set(frame.url, mapOf(frame.url, fetchText).catch(() => null));
      const map = await maps.get(frame.url)!;
      const place = map?.originalPositionFor({ line: frame.line, column: frame.column - 1 });
      if (!place || place.source === null || place.line === null) return line;
      const name = place.name ?? frame.name;
      const where = `${shortSource(place.source)}:${place.line}:${(place.column ?? 0) + 1}`;
      return `${frame.indent}${name ? name + " " : ""}(${where})`;
    }),
  );
  return lines.join("\n");
}

export const fetchScript = async (url: string): Promise<string> => {
  const reply = await fetch(url);
  if (!reply.ok) throw new Error(`${url}: ${reply.status}`);
  return reply.text();
};
