// A user's way through a stream's turn, and a long stream scrolled back to its start.
//
//   node e2e/stream.test.mjs
//
// Needs dist/ (npm run build). Takes [--screenshots=FOLDER], as harness.mjs says.

import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import { test } from "node:test";

import { longStream } from "./long_stream.mjs";
import { calls, openPage, reportUnknown, screenshots } from "./harness.mjs";

test("a user opens a checkout, starts a stream and sees the agent's turn through its permission", { timeout: 120_000 }, async (t) => {
  const { page, faults } = await openPage(t, { user: "you", paceMs: 80 });
  const checkout = "/home/you/work/parser";

  await page.getByLabel("Path to a git checkout").fill(checkout);
  await page.getByRole("button", { name: "Open", exact: true }).click();
  // Until a project is open the empty state offers "New stream…" too.
  await page.locator("aside.sidebar").getByRole("button", { name: "New stream…" }).click();
  // The stream starts where the dialog says, so it waits for the checkout to be open.
  await page.locator(".dialog.new-stream code", { hasText: checkout }).waitFor();
  await page.getByLabel("Branch name", { exact: true }).fill("tidy-build");
  await page.getByLabel("Title (optional; the first prompt names it otherwise)", { exact: true }).fill("Tidy the build");
  await page.getByRole("button", { name: "Start stream" }).click();
  // The empty state has a message box too; the stream's own comes with its header.
  await page.locator(".stream-header", { hasText: "Tidy the build" }).waitFor();

  // Every text the live answer showed, however briefly.
  await page.evaluate(() => {
    window.__liveTexts = new Set();
    new MutationObserver(() => {
      for (const entry of document.querySelectorAll(".entry.answer.mark-live")) window.__liveTexts.add(entry.textContent);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  const composer = page.locator("form.composer");
  await composer.getByLabel("Message").fill("Clean out the build folder");
  await composer.getByRole("button", { name: "Ask agent" }).click();

  // The first answer arrives in pieces before it is recorded.
  await page.locator(".entry.answer", { hasText: "Looking at the build" }).first().waitFor();
  await page.locator(".entry.tools").first().waitFor();
  const permission = page.locator(".dialog.permission");
  await permission.waitFor();
  assert.match(await permission.innerText(), /Run rm -rf build/);
  await composer.getByRole("button", { name: "Stop agent" }).waitFor();
  await permission.getByRole("button", { name: "Allow", exact: true }).click();
  await permission.waitFor({ state: "detached" });

  await page.locator(".entry.turn-end").first().waitFor();
  await page.locator(".entry.answer", { hasText: "Removed the build folder." }).waitFor();
  await composer.getByRole("button", { name: "Ask agent" }).waitFor();
  await page.locator(".entry.answer.mark-live").waitFor({ state: "detached" });
  const live = await page.evaluate(() => [...window.__liveTexts]);
  assert.ok(live.some((text) => text.includes("Looking at")), `the answer showed while it was written: ${JSON.stringify(live)}`);

  const [opened] = await calls(page, "open_workspace");
  assert.deepEqual(opened, { path: checkout });
  const [started] = await calls(page, "start_stream");
  assert.deepEqual(started, { workspace: checkout, title: "Tidy the build", start: "new-branch", branch: "tidy-build", from: "main" });
  const prompts = await calls(page, "prompt_agent");
  assert.equal(prompts.length, 1);
  assert.equal(prompts[0].prompt, "Clean out the build folder");
  assert.deepEqual(prompts[0].attachments, []);
  const answers = await calls(page, "answer_permission");
  assert.equal(answers.length, 1);
  assert.equal(answers[0].option, "allow");
  assert.equal(await page.locator(".entry.prompt", { hasText: "Clean out the build folder" }).count(), 1);
  assert.equal(await page.locator(".entry.answer", { hasText: "Looking at the build folder first." }).count(), 1);

  await mkdir(screenshots, { recursive: true });
  const shot = join(screenshots, "browser-stream-page.png");
  await page.screenshot({ path: shot });
  console.log(`  screenshot: ${shot}`);
  await reportUnknown(page);
  assert.deepEqual(faults, []);
});

test("a stream of 5,000 events opens and scrolls back to its first prompt", { timeout: 240_000 }, async (t) => {
  const repo = "/home/you/work/parser";
  const stream = longStream({ id: "0c1e4a52-9d3b-4f6e-8a7c-5b2d1e0f9a34", title: "Make the parser stricter", total: 5000 });
  const workspaces = [{ path: repo, lastUsedMs: Date.now(), exists: true }];
  const project = { id: "path:" + repo, name: "parser", remote: null, streams: 1, workspaces };
  const { page, faults } = await openPage(t, { user: "you", streams: [{ ...stream, project: project.id, repo }], projects: [project] });

  const clicked = await page.evaluate(() => performance.now());
  await page.locator(".stream-item", { hasText: stream.title }).click();
  await page.locator("li.entry").first().waitFor();
  const opened = await page.evaluate(() => ({ at: performance.now(), tasks: window.__longTasks.length }));

  // Scrolls the transcript's scrolling box to the top until the stream's first prompt shows.
  const scrollToTop = () =>
    page.evaluate(() => {
      let box = document.querySelector("li.entry")?.parentElement ?? null;
      while (box && !(box.scrollHeight > box.clientHeight && /(auto|scroll)/.test(getComputedStyle(box).overflowY))) box = box.parentElement;
      (box ?? document.scrollingElement).scrollTop = 0;
      return document.querySelectorAll("li.entry").length;
    });
  const firstPrompt = page.locator(".entry.prompt", { hasText: "Prompt 1: " });
  let rounds = 0;
  // Five scrolls in a row that show nothing new mean the page stopped growing.
  for (let still = 0; still < 5 && (await firstPrompt.count()) === 0; rounds++) {
    const before = await scrollToTop();
    const grew = await page
      .waitForFunction((count) => document.querySelectorAll("li.entry").length !== count, before, { timeout: 3_000 })
      .then(() => true, () => false);
    still = grew ? 0 : still + 1;
  }
  const shown = await page.locator("li.entry").count();
  const tasks = await page.evaluate(() => window.__longTasks);
  const longest = tasks.reduce((most, task) => Math.max(most, task.duration), 0);
  const overFifty = tasks.filter((task) => task.duration > 50).length;
  const streamPages = (await calls(page, "stream_page")).length;
  console.log(`  first entry ${(opened.at - clicked).toFixed(0)} ms after the click; ${opened.tasks} long tasks until then`);
  console.log(`  scrolled to the top ${rounds} times; ${shown} entries shown; ${streamPages} stream_page calls`);
  console.log(`  long tasks: ${tasks.length}, longest ${longest.toFixed(0)} ms, ${overFifty} over 50 ms`);

  await mkdir(screenshots, { recursive: true });
  await page.screenshot({ path: join(screenshots, "browser-long-stream.png") });
  await reportUnknown(page);
  assert.equal(await firstPrompt.count(), 1, "the stream's first prompt shows after scrolling to the top");
  assert.deepEqual(faults, []);
});
