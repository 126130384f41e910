import { describe, expect, it } from "vitest";

import { LiveParts } from "./liveParts";

// The text of each part as the source holds it, without what a cut fence adds.
function grown(pieces: readonly string[], most = 40) {
  const parts = new LiveParts(most);
  let text = "";
  let shown: string[] = [];
  for (const piece of pieces) {
    text += piece;
    const next = parts.take(text);
    // A finished part is never given again with another text.
    const changed = shown.slice(0, -1).findIndex((part, at) => next[at] !== part);
    expect(changed).toBe(-1);
    shown = next;
  }
  return shown;
}

const chars = (text: string, size: number) => Array.from({ length: Math.ceil(text.length / size) }, (_, at) => text.slice(at * size, at * size + size));

describe("live text in parts", () => {
  it.each<{ name: string; text: string; parts: string[] }>([
    { name: "one paragraph", text: "Hello there", parts: ["Hello there"] },
    { name: "paragraphs end at their blank line", text: "One.\n\nTwo.\n\nThree", parts: ["One.\n\n", "Two.\n\n", "Three"] },
    { name: "a blank line inside a fence ends nothing", text: "```ts\na\n\nb\n```\n\nafter", parts: ["```ts\na\n\nb\n```\n\n", "after"] },
    { name: "a fence closes only with its own marker", text: "~~~\n```\n\nx\n~~~\n\nend", parts: ["~~~\n```\n\nx\n~~~\n\n", "end"] },
  ])("$name", ({ text, parts }) => {
    expect(grown(chars(text, 3), 1000)).toEqual(parts);
    expect(new LiveParts(1000).take(text)).toEqual(parts);
  });

  it("cuts a long paragraph at blanks and keeps the open part short", () => {
    const flood = Array.from({ length: 2000 }, () => "word ");
    const parts = grown(flood);
    expect(parts.join("")).toBe(flood.join(""));
    expect(parts.every((part) => part.length <= 40)).toBe(true);
    expect(parts.slice(0, -1).every((part) => part.endsWith(" "))).toBe(true);
  });

  it("cuts a long line with no blank at the limit, and never inside a character", () => {
    const parts = new LiveParts(5).take("abcd😀efghij");
    expect(parts.join("")).toBe("abcd😀efghij");
    expect(parts[0]).toBe("abcd");
  });

  it("closes a fence it cuts and opens it again in the next part", () => {
    const code = "```py\n" + Array.from({ length: 30 }, (_, at) => `x${at} = ${at}\n`).join("") + "```\n\nDone.";
    const parts = grown(chars(code, 7));
    expect(parts.length).toBeGreaterThan(3);
    for (const part of parts.slice(0, -2)) {
      expect(part.startsWith("```py\n")).toBe(true);
      expect(part.endsWith("```\n")).toBe(true);
    }
    expect(parts[parts.length - 1]).toBe("Done.");
    // Without the fences added at the cuts the parts are the source.
    expect(parts.join("").replaceAll("```\n```py\n", "")).toBe(code);
  });

  it("starts over when the text is not the old one grown", () => {
    const parts = new LiveParts(1000);
    parts.take("First.\n\nSecond");
    expect(parts.take("Other.\n\nText")).toEqual(["Other.\n\n", "Text"]);
  });
});
