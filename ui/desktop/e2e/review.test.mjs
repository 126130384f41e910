// A reviewer's way through a teammate's stream, and the diff viewer over a change
// of 1,000 files and over a file of 20,000 lines.
//
//   node e2e/review.test.mjs
//
// Needs dist/ (npm run build). Takes [--screenshots=FOLDER], as harness.mjs says.

import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import { test } from "node:test";

import { diffView, fileDiff, lineWhy, longFile, manyFiles, reviewedChange, reviewedSetup } from "./review_data.mjs";
import { calls, longTasksSince, openPage, printTasks, reportUnknown, screenshots } from "./harness.mjs";

// Scrolls the viewer's cards three screens at a time, a frame apart, to the end (or back to the start).
const scrollViewer = (page, back = false) =>
  page.evaluate(async (up) => {
    const box = document.querySelector(".diff-main");
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    let steps = 0;
    for (let last = -1; box.scrollTop !== last && steps < 2000; steps++) {
      last = box.scrollTop;
      box.scrollTop += box.clientHeight * (up ? -3 : 3);
      await frame();
    }
    return { steps, height: box.scrollHeight };
  }, back);

test("a reviewer comments on a line, asks why another reads as it does and approves", { timeout: 120_000 }, async (t) => {
  const id = "0c1e4a52-9d3b-4f6e-8a7c-5b2d1e0f9a40";
  const { page, faults } = await openPage(t, reviewedSetup(id, "Take string views", reviewedChange, { why: lineWhy }));
  await page.locator(".stream-item", { hasText: "Take string views" }).click();
  const bar = page.locator(".review-bar");
  await bar.locator(".pill", { hasText: "◷ 1 approval" }).waitFor();

  await bar.getByRole("button", { name: "What lands" }).click();
  const card = page.locator(".file-card", { hasText: "src/parser.cpp" });
  await card.locator(".patch-row").first().waitFor();
  const added = card.locator('.patch-row[data-address=":2"]');
  await added.hover();
  await added.getByRole("button", { name: "Comment on line 2" }).click();
  await card.getByRole("textbox", { name: "Comment" }).fill("Does every caller pass a view?");
  await card.getByRole("button", { name: "Comment", exact: true }).click();
  await card.locator(".comment-thread", { hasText: "Does every caller pass a view?" }).waitFor();

  const kept = card.locator('.patch-row[data-address="1:1"]');
  await kept.hover();
  await kept.getByRole("button", { name: "Why is line 1 like this?" }).click();
  const why = card.getByRole("region", { name: "Why this line" });
  await why.getByText("Read the header once").waitFor();
  await mkdir(screenshots, { recursive: true });
  await page.screenshot({ path: join(screenshots, "browser-review-comment.png") });

  await page.keyboard.press("Escape");
  await page.locator(".entry.thread-entry", { hasText: "Does every caller pass a view?" }).waitFor();
  const comments = bar.locator(".pill", { hasText: "◷ comments resolved" });
  await comments.waitFor();
  assert.equal(await comments.getAttribute("title"), "1 open");

  await bar.getByRole("button", { name: "Approve" }).click();
  await bar.getByText("you approved").waitFor();
  await bar.locator(".pill", { hasText: "◷ 1 approval" }).waitFor({ state: "detached" });
  await bar.getByTitle("Show the checklist").click();
  await bar.locator(".gate.pass", { hasText: "1 approval" }).waitFor();
  await page.screenshot({ path: join(screenshots, "browser-review-approved.png") });

  const [anchor] = (await calls(page, "add_comment")).map((args) => args.anchor);
  assert.deepEqual(anchor, {
    turn: null, fromSnapshot: "f".repeat(40), toSnapshot: "e".repeat(40), path: "src/parser.cpp", side: "new", line: 2,
    lineText: "int parse(std::string_view text) {",
  });
  assert.deepEqual((await calls(page, "why_line"))[0], { stream: id, path: "src/parser.cpp", line: 1, text: '#include "parser.hpp"' });
  assert.deepEqual((await calls(page, "review_stream")).map((args) => args.verdict), ["approve"]);
  await reportUnknown(page);
  assert.deepEqual(faults, []);
});

test("a drawing in the diff shows as its two pictures, and as its text when asked", { timeout: 120_000 }, async (t) => {
  const id = "0c1e4a52-9d3b-4f6e-8a7c-5b2d1e0f9a42";
  const before = '<svg xmlns="http://www.w3.org/2000/svg" width="40" height="20"><rect width="40" height="20" fill="#36c"/></svg>\n';
  const after = before.replace('width="40"', 'width="60"');
  const drawing = fileDiff("docs/gauge.svg", `@@ -1 +1 @@\n-${before}+${after}`, { oldBlob: "1".repeat(40), newBlob: "2".repeat(40) });
  const setup = reviewedSetup(id, "Wider gauge", diffView([drawing]), { bytes: { ["1".repeat(40)]: before, ["2".repeat(40)]: after } });
  const { page, faults } = await openPage(t, setup);
  await page.locator(".stream-item", { hasText: "Wider gauge" }).click();
  await page.locator(".review-bar").getByRole("button", { name: "What lands" }).click();
  const card = page.locator(".file-card", { hasText: "docs/gauge.svg" });
  const captions = card.locator("figcaption");
  // The sizes are the web view's own, so the pictures were drawn.
  await card.locator("figcaption", { hasText: "After · 60 × 20" }).waitFor();
  assert.deepEqual(await captions.allTextContents(), [`Before · 40 × 20 · ${before.length} bytes`, `After · 60 × 20 · ${after.length} bytes`]);
  assert.equal(await card.locator(".patch-row").count(), 0);
  await mkdir(screenshots, { recursive: true });
  await page.screenshot({ path: join(screenshots, "browser-diff-drawing.png") });

  await card.getByRole("button", { name: "Text" }).click();
  await card.locator(".patch-row").first().waitFor();
  assert.deepEqual(await card.locator(".patch-row[data-address]").evaluateAll((rows) => rows.map((row) => row.getAttribute("data-address"))), [":", "1:", ":1"]);
  assert.equal(await card.getByRole("img").count(), 0);
  assert.deepEqual((await calls(page, "file_bytes")).map(({ blob, offset, length }) => [blob[0], offset, length]), [["1", 0, 16777216], ["2", 0, 16777216]]);
  await reportUnknown(page);
  assert.deepEqual(faults, []);
});

for (const [what, diff, shot] of [
  ["a change of 1,000 files", manyFiles(1000), "browser-diff-1000-files.png"],
  ["a file of 20,000 lines", longFile(20000), "browser-diff-20000-lines.png"],
]) {
  test(`the diff viewer opens and scrolls through ${what}`, { timeout: 240_000 }, async (t) => {
    const id = "0c1e4a52-9d3b-4f6e-8a7c-5b2d1e0f9a41";
    const { page, faults } = await openPage(t, reviewedSetup(id, "Big change", diff));
    await page.locator(".stream-item", { hasText: "Big change" }).click();
    await page.locator(".review-bar").getByRole("button", { name: "What lands" }).waitFor();

    const clicked = await page.evaluate(() => performance.now());
    await page.locator(".review-bar").getByRole("button", { name: "What lands" }).click();
    await page.locator(".file-card .patch-row").first().waitFor();
    const opened = await page.evaluate(() => performance.now());
    const scrolled = await scrollViewer(page);
    const done = await page.evaluate(() => performance.now());
    // Back over what was drawn once already, as a reviewer reading it again does.
    await scrollViewer(page, true);
    const back = await page.evaluate(() => performance.now());

    const opening = (await longTasksSince(page, clicked)).filter((task) => task.start < opened);
    const scrolling = (await longTasksSince(page, opened)).filter((task) => task.start < done);
    const scrollingBack = (await longTasksSince(page, done)).filter((task) => task.start < back);
    console.log(`  ${what}: first rows ${(opened - clicked).toFixed(0)} ms after the click; ${scrolled.steps} scrolls over ${scrolled.height} px in ${(done - opened).toFixed(0)} ms`);
    printTasks("opening", opening);
    printTasks("scrolling", scrolling);
    printTasks(`scrolling back (${(back - done).toFixed(0)} ms)`, scrollingBack);
    await mkdir(screenshots, { recursive: true });
    await page.screenshot({ path: join(screenshots, shot) });
    await reportUnknown(page);
    assert.ok(scrolled.steps > 1, "the viewer scrolls");
    assert.deepEqual(faults, []);
  });
}
