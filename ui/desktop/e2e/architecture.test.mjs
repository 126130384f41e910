// A checkout's Architecture tab and a stream's architecture in the diff viewer: the
// reading's progress, the map, the languages, a crate's inside and code, the CRAP
// layer, the ends of a change and its findings, and a reading that fails.
//
//   node e2e/architecture.test.mjs
//
// Needs dist/ (npm run build). Takes [--screenshots=FOLDER], as harness.mjs says.

import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import { test } from "node:test";

import { bigCheckout, checkoutArchitecture, checkoutCrap, languages, lexerArchitecture, progressSteps, streamArchitecture } from "./architecture_data.mjs";
import { card, gitSetup, onBranch, repo, streamTitle } from "./git_data.mjs";
import { longStream } from "./long_stream.mjs";
import { reviewHead, reviewedChange, reviewedSetup } from "./review_data.mjs";
import { calls, longTasksSince, openPage, printTasks, reportUnknown, screenshots } from "./harness.mjs";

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
  const { page, faults } = await openPage(t, reviewedSetup(id, "Store the parse", reviewedChange, { architecture, holdDiff: true }));
  await page.locator(".stream-item", { hasText: "Store the parse" }).click();
  await page.locator(".review-bar").getByRole("button", { name: "What lands" }).click();
  const panel = page.getByRole("dialog", { name: "Changes" });
  const tab = panel.getByRole("tab", { name: "Architecture" });
  // Pointed at before the diff's ends are known, the tab still reads ahead once they come.
  await page.waitForFunction(() => window.__scripted.calls.some((call) => call.command === "stream_diff"));
  await tab.hover();
  assert.equal((await calls(page, "stream_architecture")).length, 0);
  await page.evaluate(() => window.__scripted.releaseDiff());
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

test("the CRAP layer marks each crate's worst score on its card in the page's colours and lists a crate's functions, read only when turned on", { timeout: 120_000 }, async (t) => {
  const architecture = { checkouts: { [repo]: { ...checkoutArchitecture, crap: checkoutCrap } } };
  const { page, faults } = await openPage(t, gitSetup(onBranch, { architecture }));
  await page.locator(".stream-item", { hasText: streamTitle }).click();
  await page.getByRole("tab", { name: "Architecture" }).click();
  await map(page).waitFor();
  assert.equal((await calls(page, "checkout_architecture_crap")).length, 0);
  await page.getByRole("button", { name: "CRAP", exact: true }).click();
  await page.locator(".arch-crap-reports").getByText(/^Coverage report coverage\.xml: written [^;]+, 9 files measured; run `cargo llvm-cov --cobertura --output-path coverage\.xml` to bring it up to date\.$/).waitFor();
  const badges = await page.locator("g.arch-card").evaluateAll((cards) =>
    cards
      .map((card) => [card.getAttribute("aria-label"), card.querySelector(".arch-crap")])
      .filter(([, badge]) => badge)
      .map(([name, badge]) => [name, badge.textContent, badge.getAttribute("class"), getComputedStyle(badge.querySelector("rect")).stroke]),
  );
  const colour = (name) =>
    page.evaluate((name) => {
      const probe = document.body.appendChild(document.createElement("span"));
      probe.style.color = `var(${name})`;
      const value = getComputedStyle(probe).color;
      probe.remove();
      return value;
    }, name);
  assert.deepEqual(badges, [
    ["core", "CRAP 42.0 · 35%", "arch-crap crap-over", await colour("--danger")],
    ["store", "CRAP 12.3 · 62%", "arch-crap crap-warn", await colour("--warn")],
    ["util", "CRAP 2.0 · 100%", "arch-crap", await colour("--line")],
  ]);
  await page.locator('g.arch-card[aria-label="core"]').click();
  const rows = page.locator(".arch-crap-function");
  await rows.first().waitFor();
  assert.deepEqual(await rows.allInnerTexts(), ["Parser.parse CRAP 42.0 · 30%", "tokens_of CRAP 9.5 · 50% old run", "Parser.new CRAP 1.0 · 30%"]);
  assert.deepEqual(await rows.evaluateAll((each) => each.map((row) => row.className)), ["arch-crap-function crap-over", "arch-crap-function crap-warn", "arch-crap-function"]);
  await page.screenshot({ path: join(screenshots, "arch-crap.png") });
  assert.deepEqual(await calls(page, "checkout_architecture_crap"), [{ workspace: repo }, { workspace: repo, module: "cargo:crates/core" }]);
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

test("the Architecture tab of a checkout of 100,000 crates makes no card and says why", { timeout: 120_000 }, async (t) => {
  const { page, faults } = await openPage(t, gitSetup(onBranch, { architecture: { checkouts: { [repo]: bigCheckout(100_000) } } }));
  await page.locator(".stream-item", { hasText: streamTitle }).click();
  await page.getByRole("tab", { name: "Architecture" }).click();
  await page.getByText("Too many modules to draw: 100000 modules would stay more than 1000 cards even as folders of them.").waitFor();
  assert.equal(await page.locator("g.arch-card").count(), 0);
  assert.deepEqual(faults, []);
});

// Where the map hides something from the eye: a card outside the map's box or
// under its zoom buttons, and each line's points that lie inside a card the line
// does not end at, sampled every few pixels along the line as drawn.
const hiddenOnMap = (page) =>
  page.evaluate(() => {
    const box = document.querySelector(".arch-scroll").getBoundingClientRect();
    const zoom = document.querySelector(".arch-zoom").getBoundingClientRect();
    const cards = [...document.querySelectorAll("g.arch-card")].map((card) => ({ name: card.getAttribute("aria-label"), at: card.querySelector("rect").getBoundingClientRect() }));
    const meets = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    const clipped = cards
      .filter(({ at }) => at.left < box.left || at.top < box.top || at.right > box.right || at.bottom > box.bottom || meets(at, zoom))
      .map(({ name }) => name);
    const under = [];
    for (const line of document.querySelectorAll("path.arch-line")) {
      const [ends] = line.querySelector("title").textContent.split(": ");
      const [from, to] = ends.split(" → ");
      const matrix = line.getScreenCTM();
      const length = line.getTotalLength();
      for (let along = 0; along <= length; along += 3) {
        const local = line.getPointAtLength(along);
        const x = matrix.a * local.x + matrix.c * local.y + matrix.e;
        const y = matrix.b * local.x + matrix.d * local.y + matrix.f;
        const card = cards.find(({ name, at }) => name !== from && name !== to && x > at.left + 1 && x < at.right - 1 && y > at.top + 1 && y < at.bottom - 1);
        if (card) {
          under.push(`${from} → ${to} under ${card.name}`);
          break;
        }
      }
    }
    return { clipped, under };
  });

const zoomShown = async (page) => Number((await page.getByRole("group", { name: "Zoom" }).locator("span").innerText()).replace("%", ""));

test("the map is drawn whole at first where its cards can be read whole, Fit comes back to that, and no line runs under a card it does not end at", { timeout: 120_000 }, async (t) => {
  // A map too large for the box at a zoom its names can be read at is moved through, not shrunk.
  for (const [name, architecture, withTests, whole, shot] of [
    ["the crates and their tests", checkoutArchitecture, true, true, "arch-whole.png"],
    ["six crates in one row", bigCheckout(6, 1), false, true, "arch-whole-row.png"],
    ["six layers, as tall as the box", bigCheckout(12, 6), false, true, "arch-whole-tall.png"],
    ["150 crates, two rows to a layer", bigCheckout(150), false, false, "arch-whole-rows.png"],
  ]) {
    const { page, faults } = await openPage(t, gitSetup(onBranch, { architecture: { checkouts: { [repo]: architecture } } }));
    await page.locator(".stream-item", { hasText: streamTitle }).click();
    await page.getByRole("tab", { name: "Architecture" }).click();
    await map(page).waitFor();
    if (withTests) await page.getByRole("button", { name: "Tests" }).click();
    const opened = await zoomShown(page);
    assert.ok(opened >= 85, `${name} opens at ${opened}%`);
    const hidden = await hiddenOnMap(page);
    if (whole) assert.deepEqual(hidden.clipped, [], name);
    assert.deepEqual(hidden.under, [], name);
    await page.getByRole("button", { name: "Zoom out" }).click();
    await page.getByRole("button", { name: "Zoom out" }).click();
    await page.getByRole("button", { name: "Fit" }).click();
    assert.equal(await zoomShown(page), opened, name);
    await page.screenshot({ path: join(screenshots, shot) });
    assert.deepEqual(faults, []);
  }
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
