import { describe, expect, it } from "vitest";

import { assetOf, FIGURES } from "./figures";
import recorded from "./img/figures.json";

// The screenshots as the figures script left them, with its record of each.
const files = import.meta.glob<string>("./img/*.webp", { eager: true, query: "?inline", import: "default" });
const record: Record<string, Made> = recorded;
const bytesOf = (key: string): Uint8Array<ArrayBuffer> | null => {
  const url = files[`./${key}`];
  return url === undefined ? null : Uint8Array.from(atob(url.slice(url.indexOf(",") + 1)), (c) => c.charCodeAt(0));
};
const sha256 = async (bytes: Uint8Array<ArrayBuffer>) =>
  [...new Uint8Array(await crypto.subtle.digest("SHA-256", bytes))].map((b) => b.toString(16).padStart(2, "0")).join("");

interface Made {
  script: string;
  address: string;
  subject: { selector: string; text: string };
  foundMs: number;
  shotMs: number;
  width: number;
  height: number;
  sha256: string;
  faults: string[];
  crop?: Box;
  // Where the subject stood in the window when it was shot.
  subjectBox?: Box;
  // The agent picker's entry, where the shot shows the picker.
  agentShown?: string;
}

interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

const inside = (inner: Box, outer: Box) =>
  inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width && inner.y + inner.height <= outer.y + outer.height;

// The picture's size as its WebP header gives it: lossy, lossless or extended.
function webpSize(bytes: Uint8Array): { width: number; height: number } | null {
  const text = (from: number, to: number) => String.fromCharCode(...bytes.subarray(from, to));
  const le = (at: number, count: number) => bytes.subarray(at, at + count).reduceRight((n, b) => n * 256 + b, 0);
  if (text(0, 4) !== "RIFF" || text(8, 12) !== "WEBP") return null;
  const chunk = text(12, 16);
  if (chunk === "VP8 " && text(23, 26) === "\x9d\x01\x2a") return { width: le(26, 2) & 0x3fff, height: le(28, 2) & 0x3fff };
  if (chunk === "VP8L" && bytes[20] === 0x2f) {
    const bits = le(21, 4);
    return { width: (bits & 0x3fff) + 1, height: ((bits >> 14) & 0x3fff) + 1 };
  }
  if (chunk === "VP8X") return { width: le(24, 3) + 1, height: le(27, 3) + 1 };
  return null;
}

describe("the WebP header", () => {
  const riff = (chunk: string, body: number[]) => Uint8Array.from([...[..."RIFF\0\0\0\0WEBP" + chunk].map((c) => c.charCodeAt(0)), 0, 0, 0, 0, ...body]);
  it.each([
    ["lossy", riff("VP8 ", [0, 0, 0, 0x9d, 0x01, 0x2a, 0x08, 0x02, 0xa8, 0x01]), { width: 520, height: 424 }],
    // 1280 - 1 and 800 - 1 in 14 bits each.
    ["lossless", riff("VP8L", [0x2f, 0xff, 0xc4, 0xc7, 0x00]), { width: 1280, height: 800 }],
    ["extended", riff("VP8X", [0, 0, 0, 0, 0x1f, 0x03, 0x00, 0x1f, 0x02, 0x00]), { width: 800, height: 544 }],
    ["not a WebP", Uint8Array.from([..."\x89PNG\r\n\x1a\n0000000000000000000000"].map((c) => c.charCodeAt(0))), null],
  ])("reads a %s picture's size", (_kind, bytes, size) => {
    expect(webpSize(bytes)).toEqual(size);
  });
});

describe("the guide's screenshots", () => {
  for (const figure of FIGURES) {
    const bytes = bytesOf(figure.key);
    const made = record[figure.key];
    it(`${figure.key} is the script's WebP at ${figure.width} × ${figure.height}, shot once its subject was on screen`, async () => {
      expect(made, "the script's record names it").toBeDefined();
      expect(assetOf(figure.key), "the guide embeds it").not.toBeNull();
      expect(bytes, "its file is there").not.toBeNull();
      expect(webpSize(bytes!)).toEqual({ width: figure.width, height: figure.height });
      expect(made.script).toBe("ui/desktop/scripts/figures.mjs");
      expect(made.address).toMatch(/^\?demo=guide&/);
      expect(made.subject.selector).not.toBe("");
      expect(made.foundMs).toBeLessThanOrEqual(made.shotMs);
      expect(made.faults).toEqual([]);
      expect([made.width, made.height]).toEqual([figure.width, figure.height]);
      expect(await sha256(bytes!), "the file is the one the script wrote").toBe(made.sha256);
    });
  }

  it("keeps no picture or record that the table does not name", () => {
    const keys = FIGURES.map((figure) => figure.key);
    expect(Object.keys(record).filter((key) => !keys.includes(key))).toEqual([]);
    expect(Object.keys(files).filter((path) => !keys.includes(path.slice(2)))).toEqual([]);
  });
});

// What the guide's text says of a figure, as the script waited for it before the shot.
describe("what the figures show", () => {
  it.each<[string, string, (made: Made) => boolean]>([
    ["img/arch-context.webp", "the picked module with only its neighbours drawn", (made) => /g\.arch-card\.picked/.test(made.subject.selector) && /:not\(:has\(g\.arch-card/.test(made.subject.selector)],
    ["img/arch-crap.webp", "a CRAP score on a card and the report it comes from", (made) => made.subject.selector.includes(":has(g.arch-crap)") && made.subject.selector.includes(".arch-crap-reports")],
    ["img/git.webp", "the commit box", (made) => made.subject.selector.includes('textarea[aria-label="Commit message"]')],
    ["img/stream-menu.webp", "the whole menu", (made) => !!made.subjectBox && !!made.crop && inside(made.subjectBox, made.crop)],
    ["img/stream.webp", "the stream's agent in the agent picker", (made) => made.agentShown === "Claude"],
    ["img/check-run.webp", "the stream's agent in the agent picker", (made) => made.agentShown === "Claude"],
  ])("%s shows %s", (key, _what, shows) => {
    expect(shows(record[key])).toBe(true);
  });

  it("shows no agent picker without its stream's agent", () => {
    expect(Object.entries(record).filter(([, made]) => made.agentShown === "More agents…").map(([key]) => key)).toEqual([]);
  });
});
