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

import { lineWhy, longFile, manyFiles, reviewedChange, reviewedSetup } from "./review_data.mjs";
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
