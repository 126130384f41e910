// The built page in Chromium, in front of a scripted program: a user's way
// through a stream's turn, and a long stream scrolled back to its start.
//
// A reviewer's way through a teammate's stream, and the diff viewer over a
// change of 1,000 files and over a file of 20,000 lines.
//
// The author hands a branch to its next step from the stream's menu, and lands
// a reviewed stream from its review bar, or leaves it to land when ready.
//
// A checkout's Architecture tab and a stream's architecture in the diff viewer:
// the reading's progress, the map, the languages, a crate's inside and code,
// the ends of a change and its findings, and a reading that fails.
//
// A checkout's Git tab: its next step, branch bar and log, a merge settled on
// its conflicts, and every control of the tab pressed while the program serves
// none of the commands that change a checkout.
//
//   npm run e2e [-- --screenshots=FOLDER]
//
// Needs dist/ (npm run build). Screenshots go to --screenshots, else
// $QUORVELL_SCREENSHOTS, else build/test/screenshots of the checkout.

import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { mkdir } from "node:fs/promises";
import { dirname, join, resolve } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";

import { installScriptedBackend } from "./backend.js";
import { openBrowser } from "./browser.mjs";
import { bigCheckout, checkoutArchitecture, languages, lexerArchitecture, progressSteps, streamArchitecture } from "./architecture_data.mjs";
import { gitSetup, merging, onBranch, rebasing, repo, streamId, streamTitle } from "./git_data.mjs";
import { longStream } from "./long_stream.mjs";
import { lineWhy, longFile, manyFiles, reviewedChange, reviewHead } from "./review_data.mjs";
import { serveFolder } from "./server.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const shotsArgument = process.argv.find((arg) => arg.startsWith("--screenshots="));
const screenshots = resolve(
  shotsArgument?.slice("--screenshots=".length) ?? process.env.QUORVELL_SCREENSHOTS ?? join(here, "../../../build/test/screenshots"),
);

let site;
before(async () => {
  const dist = join(here, "../dist");
  if (!existsSync(join(dist, "index.html"))) throw new Error(`no built page in ${dist}: run npm run build first`);
  site = await serveFolder(dist);
});
after(() => site?.close());

// A fresh browser and profile per test, so that nothing the page stored carries over.
async function openPage(t, setup) {
  const browser = await openBrowser();
  t.after(() => browser.close());
  const page = browser.context.pages()[0] ?? (await browser.context.newPage());
  const faults = [];
  page.on("pageerror", (error) => faults.push(error.stack ?? String(error)));
  page.on("console", (message) => {
    const text = message.text();
    if (message.type() === "error" && !text.startsWith("Failed to load resource")) console.log(`  page console: ${text}`);
  });
  // The browser asks for a favicon on its own; the page asks for everything else.
  page.on("response", (response) => {
    const url = response.url();
    if (response.status() >= 400 && !url.endsWith("/favicon.ico")) console.log(`  page asked for ${url}: ${response.status()}`);
  });
  await page.addInitScript(installScriptedBackend, setup);
  await page.addInitScript(() => {
    window.__longTasks = [];
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.__longTasks.push({ start: entry.startTime, duration: entry.duration });
    }).observe({ type: "longtask", buffered: true });
  });
  page.setDefaultTimeout(20_000);
  await page.goto(site.url);
  return { page, faults };
}

const calls = (page, command) =>
  page.evaluate((name) => window.__scripted.calls.filter((call) => call.command === name).map((call) => call.args), command);

async function reportUnknown(page) {
  const names = await page.evaluate(() => [...window.__scripted.unknown].sort());
  if (names.length) console.log(`  commands the scripted program does not know: ${names.join(", ")}`);
}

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

// A teammate's stream on a branch, with its change and its review status.
function reviewedSetup(id, title, diff, more = {}) {
  const repo = "/home/you/work/parser";
  const stream = longStream({ id, title, total: 12 });
  const workspaces = [{ path: repo, lastUsedMs: Date.now(), exists: true }];
  const project = { id: "path:" + repo, name: "parser", remote: null, streams: 1, workspaces };
  return {
    user: "you",
    streams: [{ ...stream, project: project.id, repo, own: false, branch: "stricter-parser", target: "origin/main" }],
    projects: [project],
    diffs: { [id]: diff },
    reviews: { [id]: reviewHead("stricter-parser") },
    ...more,
  };
}

const longTasksSince = (page, since) =>
  page.evaluate((from) => window.__longTasks.filter((task) => task.start >= from), since);

function printTasks(what, tasks) {
  const longest = tasks.reduce((most, task) => Math.max(most, task.duration), 0);
  const overFifty = tasks.filter((task) => task.duration > 50).length;
  console.log(`  ${what}: ${tasks.length} long tasks, longest ${longest.toFixed(0)} ms, ${overFifty} over 50 ms`);
}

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

// Opens the checkout's stream from the sidebar and its Git tab.
async function openGitTab(page) {
  await page.locator(".stream-item", { hasText: streamTitle }).click();
  await page.getByRole("tab", { name: /^Git/ }).click();
}

const card = (page) => page.getByRole("region", { name: "Next step" });

test("the Git tab shows the checkout's next step, branch bar and log, waits for typing, settles a merge, shows a rebase half way and a failed read", { timeout: 120_000 }, async (t) => {
  const { page, faults } = await openPage(t, gitSetup(onBranch, { holdStatus: true }));
  await openGitTab(page);
  await page.locator(".git-tab.loading", { hasText: "Loading the checkout…" }).waitFor();
  await page.evaluate(() => window.__scripted.releaseStatus());

  await card(page).getByRole("heading", { name: "Commit 2 changes in 2 repositories" }).waitFor();
  assert.equal(await card(page).locator(".then").innerText(), "Then: push");
  assert.equal((await page.getByRole("tab", { name: /^Git/ }).innerText()).replace(/\s+/g, ""), "Git2");
  const bar = page.locator(".branch-bar");
  await bar.getByText("⎇ tidy").waitFor();
  await bar.getByText("→").waitFor();
  assert.equal(await bar.locator(".chip.target").innerText(), "main");
  assert.equal(await bar.locator(".chip.target").getAttribute("title"), "Its work lands on origin/main");
  await bar.getByRole("button", { name: "◆ " + streamTitle }).waitFor();
  const fetched = bar.locator(".fetched");
  assert.match(await fetched.innerText(), /^fetched \d\d:\d\d$/);
  assert.equal(await fetched.getAttribute("title"), "origin: https://example.com/parser.git");
  await bar.getByRole("button", { name: "Fetch" }).waitFor();
  await page.locator(".git-tab").getByText("◆ Speed up the lexer").waitFor();
  await mkdir(screenshots, { recursive: true });
  await page.screenshot({ path: join(screenshots, "browser-git-tab.png") });

  // "Write the message" takes the author to the commit form.
  await card(page).getByRole("button", { name: "Write the message" }).click();
  assert.equal(await page.evaluate(() => document.activeElement?.tagName), "TEXTAREA");

  // A file changes in a terminal while the author types: the watcher's news waits
  // until 400 ms after the last key, or 1.5 s after it arrived, never less.
  await page.evaluate((status) => {
    window.__typing = { keys: [], shownAt: null, changedAt: performance.now() };
    document.addEventListener("keydown", () => window.__typing.keys.push(performance.now()), true);
    new MutationObserver(() => {
      if (window.__typing.shownAt === null && document.querySelector(".git-tab")?.textContent.includes("new.c")) window.__typing.shownAt = performance.now();
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
    const files = [...status.files, { ...status.files[0], path: "src/new.c", staged: ".", unstaged: "?", additions: null, deletions: null }];
    window.__scripted.setStatus({ ...status, files }, true);
  }, onBranch);
  await page.keyboard.type("Split the parser", { delay: 60 });
  await page.locator(".git-tab", { hasText: "new.c" }).waitFor();
  const typing = await page.evaluate(() => window.__typing);
  const lastKey = Math.max(...typing.keys.filter((at) => at <= typing.shownAt));
  assert.ok(
    typing.shownAt - lastKey >= 400 || typing.shownAt - typing.changedAt >= 1500,
    `the change showed ${(typing.shownAt - lastKey).toFixed(0)} ms after a key, ${(typing.shownAt - typing.changedAt).toFixed(0)} ms after it came`,
  );
  assert.equal(await page.locator(".git-tab textarea").inputValue(), "Split the parser");

  // The merge stops on conflicts: the log turns into the conflicts view.
  await page.evaluate((status) => {
    window.__scripted.setStatus(status);
  }, merging);
  await bar.getByRole("button", { name: "Read again" }).click();
  await card(page).getByRole("heading", { name: "Resolve 4 conflicts" }).waitFor();
  const conflicts = page.getByRole("region", { name: "Conflicts" });
  await conflicts.getByText("2 conflicts").waitFor();
  await conflicts.getByText("choose a side").waitFor();
  await conflicts.getByText("deleted here").waitFor();
  await bar.getByText("merging").waitFor();
  const continuing = card(page).getByRole("button", { name: "Continue" });
  assert.equal(await continuing.isDisabled(), true);
  assert.equal(await continuing.getAttribute("title"), "Resolve the conflicts first");
  assert.equal(await card(page).getByRole("button", { name: "Skip this commit" }).count(), 0);
  assert.equal(await bar.getByRole("button", { name: "More git actions" }).count(), 0);
  await page.screenshot({ path: join(screenshots, "browser-git-tab-conflicts.png") });

  // Each file settled by taking a side; Continue waits for the last.
  for (const path of ["src/parse.c", "src/lex.c", "old.c"]) {
    assert.equal(await continuing.isDisabled(), true);
    await conflicts.locator("li", { hasText: path }).getByRole("button", { name: "Take mine" }).click();
    await conflicts.locator("li", { hasText: path }).getByText("✓ resolved").waitFor();
  }
  await page.waitForFunction(() => {
    const button = [...document.querySelectorAll(".next-step button")].find((b) => b.textContent === "Continue");
    return button && !button.disabled;
  });
  assert.equal(await continuing.getAttribute("title"), "Finishes the merge");
  await continuing.click();
  await card(page).getByRole("heading", { name: "Commit 3 files" }).waitFor();
  assert.deepEqual((await calls(page, "git_action")).map((args) => args.action), ["continue"]);

  // A rebase stopped half way: where it goes, how far it is, and what waits.
  await page.evaluate((status) => window.__scripted.setStatus(status, true), rebasing);
  await card(page).getByRole("heading", { name: "Resolve 1 conflict" }).waitFor();
  await bar.getByText("rebasing onto").waitFor();
  await bar.getByText("commit 2 of 3").waitFor();
  assert.equal(await bar.locator(".chip").innerText(), "origin/main");
  await page.locator(".git-tab", { hasText: "Name the tables" }).getByText("waits").waitFor();
  await card(page).getByRole("button", { name: "Skip this commit" }).waitFor();
  await page.screenshot({ path: join(screenshots, "browser-git-tab-rebase.png") });

  // A read that fails empties the tab and says why, in git's words; the next read brings it back.
  await page.evaluate((workspace) => window.__scripted.failStatus(workspace, "Error: git: index.lock exists"), repo);
  await page.locator(".git-tab.loading", { hasText: "Loading the checkout…" }).waitFor();
  assert.equal(await page.locator("main .error > span").innerText(), "git: index.lock exists");
  await page.evaluate((status) => window.__scripted.setStatus(status, true), onBranch);
  await card(page).getByRole("heading", { name: "Commit 2 changes in 2 repositories" }).waitFor();
  assert.deepEqual((await calls(page, "git_change")).map((args) => [args.change.kind, args.change.path, args.stream]), [
    ["take-side", "src/parse.c", streamId], ["take-side", "src/lex.c", streamId], ["take-side", "old.c", streamId],
  ]);
  await reportUnknown(page);
  assert.deepEqual(faults, []);
});

// Presses every button and menu item of the Git tab, each on a fresh page, and
// tells those after which nothing happened: no call to the program and nothing drawn anew.
async function idleControls(page) {
  const enter = async () => {
    await page.reload();
    await page.getByRole("tab", { name: /^Git/ }).click();
    await card(page).waitFor();
  };
  const controls = (scope) =>
    page.evaluate((selector) => {
      const tab = document.querySelector(".git-tab");
      return [...tab.querySelectorAll(selector)].map((b, at) => ({ at, label: b.getAttribute("aria-label") || b.textContent.trim(), disabled: b.disabled }));
    }, scope);
  // The calls each press made, by the control's name.
  const made = {};
  const pressed = async (press, label) => {
    const before = await page.evaluate(() => ({ calls: window.__scripted.calls.length, html: document.body.innerHTML }));
    await press();
    const acted = await page
      .waitForFunction((was) => window.__scripted.calls.length > was.calls || document.body.innerHTML !== was.html, before, { timeout: 5_000 })
      .then(() => true, () => false);
    made[label] = await page.evaluate((from) => window.__scripted.calls.slice(from), before.calls);
    return acted;
  };
  const idle = [];
  const seen = [];
  await enter();
  for (const control of await controls("button")) {
    await enter();
    const button = page.locator(".git-tab button").nth(control.at);
    if (control.disabled) {
      // A disabled control says why.
      if (!(await button.getAttribute("title"))) idle.push(control.label + " (disabled without a reason)");
      continue;
    }
    seen.push(control.label);
    const menu = (await button.getAttribute("aria-haspopup")) === "menu";
    if (!(await pressed(() => button.click(), control.label))) idle.push(control.label);
    if (!menu) continue;
    const items = await page.getByRole("menuitem").allInnerTexts();
    for (const item of items) {
      await enter();
      await page.locator(".git-tab button").nth(control.at).click();
      seen.push(control.label + " › " + item);
      const label = control.label + " › " + item;
      if (!(await pressed(() => page.getByRole("menuitem", { name: item, exact: true }).click(), label))) idle.push(label);
    }
  }
  return { idle, seen, made };
}

for (const [what, status] of [
  ["changes and commits", onBranch],
  ["a merge on conflicts", merging],
]) {
  test(`every control of the Git tab over ${what} acts or is absent while the action commands are not served`, { timeout: 240_000 }, async (t) => {
    const { page, faults } = await openPage(t, gitSetup(status, { gitActions: false }));
    await openGitTab(page);
    await card(page).waitFor();
    const names = await page.evaluate(() => window.__scripted.calls.map((call) => call.command));
    assert.ok(names.includes("workspace_status"));
    const { idle, seen, made } = await idleControls(page);
    console.log(`  pressed: ${seen.join(", ")}`);
    assert.deepEqual(idle, []);
    // The git stream is the author's own, so its agent is asked to settle the merge.
    if (status.operation === "merge") {
      assert.deepEqual(made["Ask the agent"].filter((call) => call.command === "prompt_agent").map(({ args }) => [args.stream, args.prompt]), [
        [
          streamId,
          "A git merge stopped on conflicts in src/parse.c, src/lex.c, old.c. Resolve them keeping what both sides meant, run the tests that cover those files, then continue the merge (GIT_EDITOR=true so git keeps its message).",
        ],
      ]);
    }
    await reportUnknown(page);
    assert.deepEqual(faults, []);
  });
}

// The team server's two people, and a stream of the author's that the server lists.
const ada = { id: "a1", email: "ada@team.example", handle: "ada", name: "Ada Lovelace", admin: true, password: "correct horse" };
const bo = { id: "b2", email: "bo@team.example", handle: "bo", name: "Bo Berg", admin: false, password: "battery staple" };

test("a fresh installation signs in to the team from the sidebar's foot, after a wrong password", { timeout: 120_000 }, async (t) => {
  const { page, faults } = await openPage(t, { user: "you", team: { accounts: [ada, bo] } });
  await page.getByRole("button", { name: "Sign in to the team" }).click();
  const dialog = page.getByRole("dialog", { name: "Team server account" });
  const address = dialog.getByLabel("Server address");
  await page.waitForFunction(() => document.activeElement?.id === document.querySelector(".dialog.account input")?.id);
  assert.equal(await address.inputValue(), "");
  const submit = dialog.locator("button[type=submit]");
  assert.equal(await submit.isDisabled(), true);
  await mkdir(screenshots, { recursive: true });
  await page.screenshot({ path: join(screenshots, "browser-account-sign-in.png") });

  await address.fill(" http://team.local:8740 ");
  await dialog.getByLabel("Email or handle").fill("ada");
  await dialog.getByLabel("Password").fill("wrong");
  await submit.click();
  await page.locator(".error", { hasText: "the team server refused: wrong email, handle or password" }).waitFor();
  await dialog.getByLabel("Password").fill("correct horse");
  await submit.click();
  await dialog.waitFor({ state: "detached" });
  await page.locator(".status-text", { hasText: "ada · online" }).waitFor();
  const tries = await calls(page, "sign_in");
  assert.deepEqual(tries.at(-1), { url: "http://team.local:8740", login: "ada", password: "correct horse" });

  await page.locator(".status-text").click();
  const account = page.getByRole("dialog", { name: "Ada Lovelace" });
  assert.equal(await account.locator(".account-status").innerText(), "ada · ada@team.example · admin · syncing with http://team.local:8740");
  // The program serves no team calls yet, so the dialog offers only what it can do.
  assert.equal(await account.getByRole("button", { name: "Team" }).count(), 0);
  await mkdir(screenshots, { recursive: true });
  await page.screenshot({ path: join(screenshots, "browser-account.png") });
  await account.getByRole("button", { name: "Sign out of this computer" }).click();
  await page.locator(".status-text", { hasText: "Sign in to the team" }).waitFor();
  await page.getByRole("button", { name: "Sign in to the team" }).click();
  assert.equal(await page.getByRole("dialog", { name: "Team server account" }).getByLabel("Server address").inputValue(), "http://team.local:8740");
  await reportUnknown(page);
  assert.deepEqual(faults, []);
});

test("the author stops this computer helping the merge queue, and the dialog opened again shows it off", { timeout: 120_000 }, async (t) => {
  const { page, faults } = await openPage(t, { user: "ada", team: { accounts: [ada, bo], signedIn: "a1", remote: [] } });
  await page.locator(".status-text", { hasText: "ada · online" }).click();
  const dialog = page.getByRole("dialog", { name: "Ada Lovelace" });
  const help = dialog.getByRole("checkbox", { name: "Help move the merge queue while authors are away" });
  await help.waitFor();
  assert.equal(await help.isChecked(), true);
  await help.click();
  await page.waitForFunction(() => window.__scripted.calls.some((call) => call.command === "set_queue_help"));
  assert.deepEqual(await calls(page, "set_queue_help"), [{ on: false }]);
  await dialog.getByRole("button", { name: "Done" }).click();
  await dialog.waitFor({ state: "detached" });

  await page.locator(".status-text", { hasText: "ada · online" }).click();
  await help.waitFor();
  assert.equal(await help.isChecked(), false);
  assert.equal((await calls(page, "queue_help")).length, 2);
  await reportUnknown(page);
  assert.deepEqual(faults, []);
});

test("the author finds a teammate by typing part of his handle and saves him as the stream's reviewer", { timeout: 120_000 }, async (t) => {
  const repo = "/home/ada/work/parser";
  const id = "0c1e4a52-9d3b-4f6e-8a7c-5b2d1e0f9a55";
  const stream = longStream({ id, title: "Make the parser stricter", total: 12 });
  const workspaces = [{ path: repo, lastUsedMs: Date.now(), exists: true }];
  const project = { id: "path:" + repo, name: "parser", remote: null, streams: 1, workspaces };
  const shared = { id, title: stream.title, project: project.id, head: 12, updatedMs: Date.now(), owner: "a1", ownerHandle: "ada", visibility: "invited", members: [], branch: "stricter", target: "origin/main", landed: false, review: null, hidden: false };
  const { page, faults } = await openPage(t, {
    user: "ada",
    streams: [{ ...stream, project: project.id, repo, own: true, branch: "stricter", target: "origin/main" }],
    projects: [project],
    team: { accounts: [ada, bo], signedIn: "a1", remote: [shared] },
  });
  await page.locator(".stream-item", { hasText: stream.title }).click();
  await page.getByRole("button", { name: "Reviewers…" }).click();
  const dialog = page.getByRole("dialog", { name: "Reviewers of “Make the parser stricter”" });
  const save = dialog.getByRole("button", { name: "Save reviewers" });
  await dialog.getByRole("list", { name: "People" }).waitFor();
  assert.equal(await save.isDisabled(), true);
  // This account is never offered.
  assert.equal(await dialog.getByRole("list", { name: "People" }).getByText("Ada Lovelace").count(), 0);

  const find = dialog.getByLabel("Find someone by name, handle or email");
  await find.fill("bo");
  await dialog.getByRole("list", { name: "Found" }).getByText("Bo Berg").waitFor();
  // Enter chooses the one person found and never submits the dialog.
  await find.press("Enter");
  await dialog.getByRole("list", { name: "Chosen" }).getByText("Bo Berg").waitFor();
  assert.equal(await find.inputValue(), "");
  await page.screenshot({ path: join(screenshots, "browser-reviewers-picker.png") });
  await save.click();
  await dialog.waitFor({ state: "detached" });
  assert.deepEqual(await calls(page, "set_reviewers"), [{ stream: id, invite: ["b2"], uninvite: [] }]);
  await reportUnknown(page);
  assert.deepEqual(faults, []);
});

test("the teammate finds the author's stream in review among the team streams, adds it to his sidebar and finds it by its prompt", { timeout: 120_000 }, async (t) => {
  const id = "0c1e4a52-9d3b-4f6e-8a7c-5b2d1e0f9a66";
  const shared = { id, title: "Make the parser stricter", project: null, head: 12, updatedMs: Date.now(), owner: "a1", ownerHandle: "ada", visibility: "invited", members: ["b2"], branch: "stricter", target: "origin/main", landed: false, review: "needs_you", hidden: false };
  const { page, faults } = await openPage(t, {
    user: "bo",
    team: { accounts: [ada, bo], signedIn: "b2", remote: [shared], prompts: { [id]: "Refuse trailing commas in the config reader" } },
  });
  await page.locator(".browse-team").click();
  const browser = page.locator(".team-browser");
  const row = browser.locator("li", { hasText: "Make the parser stricter" });
  await row.waitFor();
  assert.match(await row.innerText(), /needs your review/);
  assert.match(await row.innerText(), /by ada · stricter → main · 12 events/);
  await browser.getByText("That is all of them.").waitFor();
  await row.getByRole("button", { name: "Add to the sidebar" }).click();
  await row.getByRole("button", { name: "In the sidebar · open" }).waitFor();
  assert.deepEqual(await calls(page, "follow_stream"), [{ stream: id }]);
  await page.locator("aside.sidebar .stream-item", { hasText: "Make the parser stricter" }).waitFor();

  await browser.getByLabel("Find a stream").fill("  trailing commas ");
  await browser.getByText("In a prompt: Refuse trailing commas in the config reader").waitFor();
  const searched = await calls(page, "browse_streams");
  assert.deepEqual(searched.at(-1), { query: "trailing commas", section: "review", offset: 0 });
  await mkdir(screenshots, { recursive: true });
  await page.screenshot({ path: join(screenshots, "browser-team-streams.png") });
  await browser.getByRole("tab", { name: "Landed" }).click();
  await browser.getByText("No stream matches.").waitFor();
  await reportUnknown(page);
  assert.deepEqual(faults, []);
});

test("the author invites the teammate and makes the group @core with him through the picker", { timeout: 120_000 }, async (t) => {
  const { page, faults } = await openPage(t, { user: "ada", team: { accounts: [ada, bo], signedIn: "a1", remote: [], calls: true } });
  await page.locator(".status-text", { hasText: "ada · online" }).click();
  const dialog = page.getByRole("dialog", { name: "Ada Lovelace" });
  await dialog.getByRole("button", { name: "Team" }).click();
  await dialog.getByPlaceholder("Who is it for? (for your own list)").fill("The teammate");
  await dialog.getByRole("button", { name: "Create invitation link" }).click();
  await dialog.getByText(/^An invitation for The teammate\. It works once, until .*\. Send it yourself: Quorvell sends no email\.$/).waitFor();
  assert.match(await dialog.getByLabel("The link").inputValue(), /^http:\/\/team\.local:8740\/\?invite=[0-9a-f]{24}$/);
  await dialog.getByText("The teammate", { exact: true }).waitFor();

  await dialog.getByRole("button", { name: "New group…" }).click();
  await dialog.getByPlaceholder("studio-core").fill("core");
  const editor = dialog.locator(".group-editor");
  await editor.getByLabel("Find someone by name, handle or email").fill("bo");
  await editor.getByRole("list", { name: "Found" }).getByText("Bo Berg").click();
  await editor.getByRole("list", { name: "Chosen" }).getByText("Bo Berg").waitFor();
  await editor.getByRole("button", { name: "Create group" }).click();
  await dialog.locator(".team-groups li", { hasText: "@core" }).waitFor();
  assert.equal(await dialog.locator(".team-groups li", { hasText: "@core" }).locator(".muted").innerText(), "1 person");
  const sent = (await calls(page, "team_call")).filter((call) => call.method === "POST" && call.path === "/v1/admin/groups");
  assert.deepEqual(sent, [{ method: "POST", path: "/v1/admin/groups", body: { name: "core", description: "", members: ["b2"] } }]);
  await mkdir(screenshots, { recursive: true });
  await page.screenshot({ path: join(screenshots, "browser-account-team-admin.png"), fullPage: true });
  await reportUnknown(page);
  assert.deepEqual(faults, []);
});

test("the author hands the branch notes to its next step from the stream's menu, and the earlier stream stays as its earlier step", { timeout: 120_000 }, async (t) => {
  const repo = "/home/ada/work/notes";
  const id = "5d0b7e21-3c4a-4f19-b2e6-8a1d9c0f7e34";
  const workspaces = [{ path: repo, lastUsedMs: Date.now(), exists: true }];
  const project = { id: "path:" + repo, name: "notes", remote: null, streams: 1, workspaces };
  const { page, faults } = await openPage(t, {
    user: "ada",
    streams: [{ id, title: "Plan the notes", project: project.id, repo, own: true, branch: "notes", target: "main" }],
    projects: [project],
  });
  await page.locator(".stream-item", { hasText: "Plan the notes" }).click();
  await page.getByRole("button", { name: "More actions" }).click();
  await page.getByRole("menuitem", { name: "Next step on this branch…" }).click();
  const dialog = page.getByRole("dialog", { name: "Next step on notes" });
  for (const chip of ["Plan", "Build", "Review"]) await dialog.getByRole("button", { name: chip, exact: true }).waitFor();
  assert.equal(await dialog.getByLabel(/What came before/).isChecked(), true);
  assert.equal(await dialog.getByLabel(/A clean start/).isChecked(), false);
  const start = dialog.getByRole("button", { name: "Start the next step" });
  assert.equal(await start.isDisabled(), true);
  await dialog.getByRole("button", { name: "Build", exact: true }).click();
  assert.equal(await dialog.getByLabel("What the step is for").inputValue(), "Build");
  await page.screenshot({ path: join(screenshots, "browser-next-step.png") });
  await start.click();
  await dialog.waitFor({ state: "detached" });
  await page.locator(".stream-header .stream-title", { hasText: "Build" }).waitFor();
  const [asked] = await calls(page, "next_step");
  assert.deepEqual(asked, { stream: id, title: "Build", summary: true, agent: null });

  // The earlier step leaves the sidebar; the new step's trail leads back to it.
  await page.getByRole("navigation", { name: "Steps" }).getByRole("button", { name: "Plan the notes" }).click();
  await page.getByText("An earlier step.").waitFor();
  await page.getByRole("button", { name: "Open “Build”" }).waitFor();
  await reportUnknown(page);
  assert.deepEqual(faults, []);
});

const notesPlan = (fields = {}) => ({
  ready: true, blockers: [], branch: "notes", target: "main", remote: "", targetBranch: "main", local: true,
  head: "4b9e2c7d1a6f03e58c2b9d4a7f1e6c3b0a9d8e7f", commits: 2, behind: 0, onBranch: true, dirty: false, submodules: [],
  byAgent: false, skill: null, landing: null, unreviewed: false, ...fields,
});

async function openNotes(t, setup) {
  const repo = "/home/ada/work/notes";
  const id = "8e4c2a10-7b3d-4e5f-9a1b-2c3d4e5f6a7b";
  const workspaces = [{ path: repo, lastUsedMs: Date.now(), exists: true }];
  const project = { id: "path:" + repo, name: "notes", remote: null, streams: 1, workspaces };
  const head = { branch: "notes", target: "main", head: notesPlan().head, base: "1a2b3c4", fingerprint: "f1", hasPolicy: false, personalPolicy: false, atMs: 0 };
  const opened = await openPage(t, {
    user: "ada",
    streams: [{ id, title: "Write the notes", project: project.id, repo, own: true, branch: "notes", target: "main" }],
    projects: [project],
    reviews: { [id]: { head, author: "ada" } },
    // The checkout is on the stream's branch, as the plans say.
    git: { [repo]: { status: { branch: "notes" } } },
    ...setup(id),
  });
  await opened.page.locator(".stream-item", { hasText: "Write the notes" }).click();
  return { ...opened, id };
}

test("the author lands an approved stream on its local target from the review bar", { timeout: 120_000 }, async (t) => {
  const { page, faults, id } = await openNotes(t, (stream) => ({
    verdicts: [{ stream, verdict: "approve", note: null, atMs: Date.now() }],
    landing: { [stream]: notesPlan() },
  }));
  await page.locator(".review-bar").getByRole("button", { name: "Land on main", exact: true }).click();
  const dialog = page.getByRole("dialog", { name: "Write the notes" });
  await dialog
    .getByText("2 commits from notes go onto main as a fast-forward: main then points at 4b9e2c7, exactly the commit that was reviewed and checked.")
    .waitFor();
  await dialog.getByText("This repository has no remote, so the stream lands on your local main and nothing is pushed.").waitFor();
  await page.screenshot({ path: join(screenshots, "browser-landing.png") });
  await dialog.getByRole("button", { name: "Land on main" }).click();
  await dialog.getByText("Landed. main is at 4b9e2c7, the commit that was reviewed.").waitFor();
  assert.deepEqual(await calls(page, "land_stream"), [{ stream: id, switchAfter: true }]);
  await dialog.getByRole("button", { name: "Done" }).click();
  await dialog.waitFor({ state: "detached" });
  // A landed stream has no review bar.
  await page.locator(".review-bar").waitFor({ state: "detached" });
  await reportUnknown(page);
  assert.deepEqual(faults, []);
});

test("the author leaves a stream waiting for its approval to land when ready, and stops waiting from the review bar", { timeout: 120_000 }, async (t) => {
  const blockers = ["1 approval: none yet"];
  const { page, faults, id } = await openNotes(t, (stream) => ({ landing: { [stream]: notesPlan({ ready: false, blockers }) } }));
  const bar = page.locator(".review-bar");
  await bar.getByRole("button", { name: "Land on main…" }).click();
  const dialog = page.getByRole("dialog", { name: "Write the notes" });
  await dialog.getByText("Not ready to land yet. It is waiting for:").waitFor();
  await dialog.getByText("1 approval: none yet").waitFor();
  await dialog.getByRole("button", { name: "Land when ready" }).click();
  await dialog.getByText("It lands on main by itself once ready.").waitFor();
  await dialog.getByText("Still waiting for:").waitFor();
  await page.screenshot({ path: join(screenshots, "browser-landing-when-ready.png") });
  await dialog.getByRole("button", { name: "Close" }).click();
  await dialog.waitFor({ state: "detached" });
  await bar.getByText("lands when ready").waitFor();
  await bar.getByRole("button", { name: "Stop waiting" }).click();
  await bar.getByRole("button", { name: "Stop waiting" }).waitFor({ state: "detached" });
  assert.deepEqual(await calls(page, "land_when_ready"), [
    { stream: id, on: true, switchAfter: true },
    { stream: id, on: false, switchAfter: true },
  ]);
  await reportUnknown(page);
  assert.deepEqual(faults, []);
});

test("the author adds an approved stream to the merge queue for main from the review bar, sees it first in the queue and leaves the queue", { timeout: 120_000 }, async (t) => {
  const { page, faults, id } = await openNotes(t, (stream) => ({
    verdicts: [{ stream, verdict: "approve", note: null, atMs: Date.now() }],
    team: { accounts: [ada], signedIn: ada.id },
    queue: [stream],
  }));
  const bar = page.locator(".review-bar");
  await bar.getByText("ready for the queue").waitFor();
  await bar.getByRole("button", { name: "Add to queue for main" }).click();
  await bar.locator(".badge", { hasText: "first in the queue" }).waitFor();
  await bar.getByTitle("Show the checklist").click();
  await bar.locator(".queue-entries li", { hasText: "Write the notes" }).getByText("this stream").waitFor();
  await page.screenshot({ path: join(screenshots, "browser-merge-queue.png") });
  await bar.getByRole("button", { name: "Leave the queue" }).click();
  await bar.getByText("Left the queue. ada took it out of the queue.").waitFor();
  await bar.getByRole("button", { name: "Add to queue for main" }).waitFor();
  assert.equal(await bar.locator(".queue-entries").count(), 0);
  assert.deepEqual(await calls(page, "enqueue_stream"), [{ stream: id }]);
  assert.deepEqual(await calls(page, "leave_queue"), [{ stream: id }]);
  await reportUnknown(page);
  assert.deepEqual(faults, []);
});

test("a program that serves no landing offers no landing control", { timeout: 120_000 }, async (t) => {
  const { page, faults } = await openNotes(t, (stream) => ({ verdicts: [{ stream, verdict: "approve", note: null, atMs: Date.now() }] }));
  const bar = page.locator(".review-bar");
  await bar.getByText("ready to land").waitFor();
  assert.equal(await bar.getByRole("button", { name: /^Land on/ }).count(), 0);
  await page.getByRole("button", { name: "More actions" }).click();
  await page.getByRole("menuitem", { name: "Next step on this branch…" }).waitFor();
  assert.deepEqual(faults, []);
});

test("the new-stream dialog on a branch that a stream follows continues it in a new stream through the next-step dialog", { timeout: 120_000 }, async (t) => {
  const { page, faults, id } = await openNotes(t, () => ({}));
  await page.getByRole("button", { name: "New stream…" }).click();
  const newStream = page.locator(".dialog.new-stream");
  await newStream.getByRole("button", { name: "Continue it in a new stream…" }).click();
  await newStream.waitFor({ state: "detached" });
  const dialog = page.getByRole("dialog", { name: "Next step on notes" });
  await dialog.getByLabel("What the step is for").fill("Review");
  await dialog.getByLabel(/A clean start/).check();
  await dialog.getByRole("button", { name: "Start the next step" }).click();
  await dialog.waitFor({ state: "detached" });
  await page.locator(".stream-header .stream-title", { hasText: "Review" }).waitFor();
  assert.deepEqual(await calls(page, "next_step"), [{ stream: id, title: "Review", summary: false, agent: null }]);
  await reportUnknown(page);
  assert.deepEqual(faults, []);
});

const map = (page) => page.getByRole("group", { name: "Modules and their dependencies" });
const cardLabels = (page) => page.locator("g.arch-card").evaluateAll((cards) => cards.map((card) => card.getAttribute("aria-label")).sort());

test("the checkout's Architecture tab reads the head with its progress, draws the crates, shows the languages and leads into a crate's types, members and code", { timeout: 120_000 }, async (t) => {
  const architecture = { checkouts: { [repo]: checkoutArchitecture }, progress: progressSteps, hold: true, languages };
  const { page, faults } = await openPage(t, gitSetup(onBranch, { holdStatus: true, architecture }));
  await page.locator(".stream-item", { hasText: streamTitle }).click();
  await page.getByRole("tab", { name: "Architecture" }).click();
  await page.locator(".arch-page.loading", { hasText: "Reading the checkout…" }).waitFor();
  assert.equal((await calls(page, "checkout_architecture")).length, 0);
  await page.evaluate(() => window.__scripted.releaseStatus());

  const progress = page.locator(".arch-progress");
  // The scripted reading goes through its steps and stays at the last.
  await progress.filter({ hasText: "Reading the names · at the after end · 100 of 120" }).waitFor();
  await progress.getByText("crates/store/src").waitFor();
  assert.equal(await progress.locator("progress").getAttribute("value"), "0.8");
  await page.evaluate(() => window.__scripted.releaseArchitecture());
  await map(page).waitFor();
  assert.deepEqual(await cardLabels(page), ["app", "cli", "core", "net", "store", "util"]);
  await mkdir(screenshots, { recursive: true });
  await page.screenshot({ path: join(screenshots, "arch-checkout.png") });
  // Once the reading ended, its progress is asked no more.
  const polled = (await calls(page, "architecture_progress")).length;
  await page.waitForTimeout(1000);
  assert.equal((await calls(page, "architecture_progress")).length, polled);

  await page.getByRole("button", { name: "Languages…" }).click();
  const rust = page.getByRole("region", { name: "Rust" });
  await rust.getByText("Rust · 8 modules here").waitFor();
  await rust.getByText("cargo-llvm-cov not found; it gives coverage of the tests. Get it with cargo install cargo-llvm-cov").waitFor();
  await page.getByText("Other languages (2)").waitFor();
  await page.screenshot({ path: join(screenshots, "arch-languages.png") });
  await page.getByRole("button", { name: "Close" }).click();

  await page.getByRole("button", { name: "Tests" }).click();
  assert.deepEqual(await cardLabels(page), ["app", "cli", "core", "core-tests", "demo", "net", "store", "util"]);
  await page.locator('g.arch-card[aria-label="core"]').click();
  await page.locator(".arch-details").getByRole("button", { name: "Enter" }).click();
  await page.locator('g.arch-card[aria-label="Parser"]').waitFor();
  assert.deepEqual(await cardLabels(page), ["Parser", "Token", "lib.rs", "util"]);
  assert.match(await page.getByRole("navigation", { name: "Trail" }).innerText(), /All modules\s*›\s*core/);
  await page.locator('g.arch-card[aria-label="Parser"]').click();
  await page.getByRole("button", { name: "Members" }).click();
  assert.match(await page.getByRole("list", { name: "Members" }).innerText(), /tokens\s+field · private/);
  await page.getByRole("button", { name: "Open the code" }).click();
  await page.getByRole("region", { name: "Code of crates/core/src/parse.rs" }).getByText("pub struct Parser {").waitFor();
  await page.getByRole("button", { name: "← Back" }).click();
  await page.locator('g.arch-card[aria-label="store"]').waitFor();

  assert.deepEqual(await calls(page, "checkout_architecture_inside"), [{ workspace: repo, module: "cargo:crates/core" }]);
  assert.deepEqual(await calls(page, "checkout_architecture_file"), [{ workspace: repo, path: "crates/core/src/parse.rs" }]);
  assert.deepEqual(await calls(page, "checkout_architecture"), [{ workspace: repo }]);
  await reportUnknown(page);
  assert.deepEqual(faults, []);
});

test("a stream's diff reads its architecture when the author points at the tab: the ends, the findings, the context and the code", { timeout: 120_000 }, async (t) => {
  const id = "0c1e4a52-9d3b-4f6e-8a7c-5b2d1e0f9a42";
  const architecture = { streams: { [id]: { "*": streamArchitecture } }, progress: progressSteps, hold: true };
  const { page, faults } = await openPage(t, reviewedSetup(id, "Store the parse", reviewedChange, { architecture }));
  await page.locator(".stream-item", { hasText: "Store the parse" }).click();
  await page.locator(".review-bar").getByRole("button", { name: "What lands" }).click();
  const panel = page.getByRole("dialog", { name: "Changes" });
  const tab = panel.getByRole("tab", { name: "Architecture" });
  await tab.hover();
  await page.waitForFunction(() => window.__scripted.calls.some((call) => call.command === "stream_architecture"));
  assert.deepEqual(await calls(page, "stream_architecture"), [{ stream: id, turn: null, scope: "branch" }]);
  await tab.click();
  await panel.locator(".arch-progress").waitFor();
  await page.evaluate(() => window.__scripted.releaseArchitecture());
  await map(page).waitFor();

  assert.equal(await page.locator("path.arch-line.added.cycle").count(), 1);
  assert.equal(await page.locator("path.arch-line.removed").count(), 1);
  await page.screenshot({ path: join(screenshots, "arch-diff.png") });
  const ends = page.getByRole("group", { name: "Which end" });
  await ends.getByRole("button", { name: "Before" }).click();
  assert.equal(await page.locator("path.arch-line.added").count(), 0);
  assert.equal(await page.locator("path.arch-line.removed").count(), 1);
  await ends.getByRole("button", { name: "After" }).click();
  assert.equal(await page.locator("path.arch-line.removed").count(), 0);
  assert.equal(await page.locator("path.arch-line.added:not(.dashed)").count(), 1);
  await ends.getByRole("button", { name: "Diff" }).click();

  const next = page.getByRole("button", { name: "Next finding" });
  const current = page.locator(".arch-current");
  await next.click();
  assert.equal(await current.innerText(), "1 of 3: core and store depend on each other crates/core/Cargo.toml:11");
  assert.match((await page.locator('g.arch-card[aria-label="store"]').getAttribute("class")) ?? "", /marked/);
  await next.click();
  assert.match(await current.innerText(), /^2 of 3: core \(I 0\.20\) depends on store/);
  await next.click();
  assert.equal(await current.innerText(), "3 of 3: core reaches inside store: it uses store::pages::Page, which store does not export crates/core/src/parse.rs:1");
  await page.screenshot({ path: join(screenshots, "arch-findings.png") });

  // The diff's own keys wait while the architecture shows.
  await page.keyboard.press("v");
  await page.locator('g.arch-card[aria-label="core"]').click();
  await page.getByRole("button", { name: "Context" }).click();
  await page.getByRole("button", { name: "Layers" }).click();
  assert.deepEqual(await cardLabels(page), ["cli", "core", "net", "store"]);
  await page.locator(".arch-layer").first().waitFor();
  await page.screenshot({ path: join(screenshots, "arch-context.png") });

  await page.keyboard.press("Escape");
  await panel.waitFor({ state: "detached" });
  await page.locator(".review-bar").getByRole("button", { name: "What lands" }).click();
  assert.equal(await tab.getAttribute("aria-selected"), "true");
  await map(page).waitFor();
  await panel.getByRole("tab", { name: "Code" }).click();
  const code = panel.getByRole("region", { name: "Code findings" });
  assert.match(await code.innerText(), /net uses util without declaring it \(3 uses\)\s*new\s*crates\/net\/src\/client\.rs:27/);
  await panel.locator(".file-card", { hasText: "src/parser.cpp" }).waitFor();
  // Nothing was marked viewed while the architecture showed.
  assert.equal(await page.evaluate((key) => JSON.parse(localStorage.getItem(key) ?? "[]").length, "diff-viewed:" + id), 0);
  await page.screenshot({ path: join(screenshots, "arch-code.png") });
  assert.equal((await calls(page, "stream_architecture")).length, 1);
  await reportUnknown(page);
  assert.deepEqual(faults, []);
});

test("a failed architecture reading shows the command's text while the rest of the window works, and a repository without commits draws nothing", { timeout: 120_000 }, async (t) => {
  const failing = { fail: { [repo]: "git: could not read the head: bad object" } };
  const { page, faults } = await openPage(t, gitSetup(onBranch, { architecture: failing }));
  await page.locator(".stream-item", { hasText: streamTitle }).click();
  await page.getByRole("tab", { name: "Architecture" }).click();
  assert.equal(await page.locator(".arch-failed").innerText(), "git: could not read the head: bad object");
  await page.getByRole("tab", { name: /^Git/ }).click();
  await card(page).waitFor();
  await reportUnknown(page);
  assert.deepEqual(faults, []);

  const empty = await openPage(t, gitSetup({ ...onBranch, head: null, branches: [] }, { architecture: {} }));
  await empty.page.locator(".stream-item", { hasText: streamTitle }).click();
  await empty.page.getByRole("tab", { name: "Architecture" }).click();
  await empty.page.getByText("This repository has no commits yet: there is nothing to draw.").waitFor();
  assert.deepEqual(await calls(empty.page, "checkout_architecture"), [{ workspace: repo }]);
  assert.deepEqual(empty.faults, []);
});

test("the Architecture tab draws a checkout of 300 crates", { timeout: 120_000 }, async (t) => {
  const { page, faults } = await openPage(t, gitSetup(onBranch, { architecture: { checkouts: { [repo]: bigCheckout(300) } } }));
  await page.locator(".stream-item", { hasText: streamTitle }).click();
  const tab = page.getByRole("tab", { name: "Architecture" });
  await tab.waitFor();
  const clicked = await page.evaluate(() => performance.now());
  await tab.click();
  await map(page).waitFor();
  const drawn = await page.evaluate(() => performance.now());
  const tasks = (await longTasksSince(page, clicked)).filter((task) => task.start < drawn);
  console.log(`  300 crates: map drawn ${(drawn - clicked).toFixed(0)} ms after the click`);
  printTasks("drawing", tasks);
  assert.equal(await page.locator("g.arch-card").count(), 300);
  await page.screenshot({ path: join(screenshots, "browser-arch-300.png") });
  assert.deepEqual(faults, []);
});

test("switching to another stream while its architecture is read draws only the other stream's, never the first one's late answer", { timeout: 120_000 }, async (t) => {
  const first = "0c1e4a52-9d3b-4f6e-8a7c-5b2d1e0f9a43";
  const second = "0c1e4a52-9d3b-4f6e-8a7c-5b2d1e0f9a44";
  const architecture = { streams: { [first]: { "*": streamArchitecture }, [second]: { "*": lexerArchitecture } }, hold: true };
  const setup = reviewedSetup(first, "Store the parse", reviewedChange, { architecture });
  const other = longStream({ id: second, title: "Split the lexer", total: 12 });
  setup.streams.push({ ...other, project: setup.projects[0].id, repo: "/home/you/work/parser", own: false, branch: "split-lexer", target: "origin/main" });
  setup.diffs[second] = reviewedChange;
  setup.reviews[second] = reviewHead("split-lexer");
  const { page, faults } = await openPage(t, setup);

  await page.locator(".stream-item", { hasText: "Store the parse" }).click();
  await page.locator(".review-bar").getByRole("button", { name: "What lands" }).click();
  const panel = page.getByRole("dialog", { name: "Changes" });
  await panel.getByRole("tab", { name: "Architecture" }).click();
  await panel.locator(".arch-progress").waitFor();
  await page.keyboard.press("Escape");
  await panel.waitFor({ state: "detached" });

  // Every card the page ever draws from here on.
  await page.evaluate(() => {
    window.__drawnCards = new Set();
    new MutationObserver(() => {
      for (const card of document.querySelectorAll("g.arch-card")) window.__drawnCards.add(card.getAttribute("aria-label"));
    }).observe(document.body, { subtree: true, childList: true });
  });
  await page.locator(".stream-item", { hasText: "Split the lexer" }).click();
  await page.locator(".stream-header", { hasText: "Split the lexer" }).waitFor();
  await page.locator(".review-bar").getByRole("button", { name: "What lands" }).click();
  await panel.locator(".arch-progress").waitFor();
  await page.evaluate(() => window.__scripted.releaseArchitecture());
  await page.locator('g.arch-card[aria-label="lexer"]').waitFor();
  assert.deepEqual(await page.evaluate(() => [...window.__drawnCards].sort()), ["lexer", "tokens"]);
  assert.deepEqual((await calls(page, "stream_architecture")).map((args) => args.stream), [first, second]);
  await reportUnknown(page);
  assert.deepEqual(faults, []);
});
