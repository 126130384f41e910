// How long the guide takes to open until its table of contents answers a
// click, beside Chromium opening the same text rendered to static HTML by
// pandoc with the same figures, in the same run and the same browser.
//
//   node scripts/guide-bench.mjs [--runs=7]
//
// Needs dist/ (npm run build) and pandoc. The guide is timed from the press of
// "?" in the loaded page, the static page from the start of its navigation;
// each ends when the section that a contents entry names starts to scroll.
// Prints the medians and their ratio, marked when over the target of 2.

import { execFile } from "node:child_process";
import { cp, mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

import { openBrowser } from "../e2e/browser.mjs";
import { serveFolder } from "../e2e/server.mjs";

const run = promisify(execFile);
const here = dirname(fileURLToPath(import.meta.url));
const guide = join(here, "../src/guide");
const runs = Number(process.argv.find((arg) => arg.startsWith("--runs="))?.slice("--runs=".length) ?? 7);
const TARGET = 2;
const SECTION = "Policy reference";

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// The page's clock when the condition first holds, checked every frame.
const whenScrolled = (page, scroller) =>
  page
    .waitForFunction(
      (selector) => {
        const box = selector ? document.querySelector(selector) : document.scrollingElement;
        return box && box.scrollTop > 0 ? performance.now() : null;
      },
      scroller,
      { polling: "raf", timeout: 60_000 },
    )
    .then((handle) => handle.jsonValue());

async function openGuide(context, site) {
  const page = await context.newPage();
  try {
    await page.goto(site.url);
    const press = page.locator("footer.status button[aria-label='User guide']");
    await press.waitFor();
    await page.evaluate(() => {
      window.__pressed = null;
      addEventListener("pointerdown", () => (window.__pressed ??= performance.now()), { capture: true, once: true });
    });
    await press.click();
    await page.locator("nav.guide-toc button", { hasText: SECTION }).click();
    const scrolled = await whenScrolled(page, ".guide-view-body");
    return scrolled - (await page.evaluate(() => window.__pressed));
  } finally {
    await page.close();
  }
}

async function openStatic(context, site) {
  const page = await context.newPage();
  try {
    await page.goto(site.url + "guide.html", { waitUntil: "commit" });
    await page.locator("#TOC a", { hasText: SECTION }).click();
    return await whenScrolled(page, null);
  } finally {
    await page.close();
  }
}

const folder = await mkdtemp(join(tmpdir(), "quorvell-guide-bench-"));
const browser = await openBrowser();
const page = await serveFolder(join(here, "../dist"));
let pandoc;
try {
  // The same text and the same picture files beside it, as its keys name them.
  await run("pandoc", [join(guide, "guide.md"), "--from=gfm", "--to=html5", "--standalone", "--toc", "--toc-depth=2",
    "--metadata=title:User guide", "--output", join(folder, "guide.html")]);
  await cp(join(guide, "img"), join(folder, "img"), { recursive: true });
  pandoc = await serveFolder(folder);
  const times = { guide: [], pandoc: [] };
  // One of each to warm the browser's caches, then turns taken in alternation.
  await openGuide(browser.context, page);
  await openStatic(browser.context, pandoc);
  for (let i = 0; i < runs; i++) {
    times.guide.push(await openGuide(browser.context, page));
    times.pandoc.push(await openStatic(browser.context, pandoc));
  }
  const [ours, theirs] = [median(times.guide), median(times.pandoc)];
  const ratio = ours / theirs;
  console.log(`guide, from "?" until its contents scroll:       ${ours.toFixed(0)} ms (median of ${runs})`);
  console.log(`pandoc's HTML, from navigation until it scrolls: ${theirs.toFixed(0)} ms (median of ${runs})`);
  console.log(`ratio ${ratio.toFixed(2)}x (target at most ${TARGET}x)${ratio > TARGET ? "  OVER THE TARGET" : ""}`);
} finally {
  await pandoc?.close();
  await page.close();
  await browser.close();
  await rm(folder, { recursive: true, force: true });
}
