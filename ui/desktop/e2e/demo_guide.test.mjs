// The built page alone in a browser in guide mode: the user guide's story at
// each of its stages for both of its people, and the turns it plays live.
//
//   node e2e/demo_guide.test.mjs
//
// Needs dist/ (npm run build). Takes [--screenshots=FOLDER], as harness.mjs says.

import assert from "node:assert/strict";
import { mkdir, readFile } from "node:fs/promises";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { test } from "node:test";

import { openPage, screenshots } from "./harness.mjs";

const STORY = "Warn when a tide gauge goes silent";

// What each stage shows of its own, once the stream it is about is open.
const STAGES = [
  ["start", "Which gauges report in UTC?", "Which of our gauges send their times in UTC"],
  ["turn", STORY, "The poller now tells"],
  ["review", STORY, "8a41c07"],
  ["approved", STORY, "Polling the gauge faster does not help"],
  ["landing", STORY, "Merge request !52 is open against main"],
  ["queued", STORY, "in the queue"],
  ["landed", STORY, "is on main"],
];

async function openStream(page, title, landed = false) {
  // Landed streams start folded away.
  if (landed) await page.locator("aside.sidebar").getByRole("button", { name: /Landed/ }).click();
  await page.locator("aside.sidebar").getByText(title, { exact: true }).first().click();
  await page.locator(".stream-header", { hasText: title }).waitFor();
}

const composer = (page) => page.locator("form.composer");
async function ask(page, text) {
  await composer(page).getByLabel("Message").fill(text);
  await composer(page).getByRole("button", { name: "Ask agent" }).click();
}

test("every stage of the story draws for rowan and for ellis", { timeout: 300_000 }, async (t) => {
  await mkdir(screenshots, { recursive: true });
  for (const person of ["rowan", "ellis"]) {
    for (const [stage, title, shown] of STAGES) {
      await t.test(`${stage} as ${person}`, async (st) => {
        const { page, faults } = await openPage(st, null, `?demo=guide&stage=${stage}&as=${person}`);
        await page.locator(".status-footer, footer", { hasText: `${person} · online` }).first().waitFor();
        await openStream(page, title, stage === "landed");
        await page.locator("main", { hasText: shown }).first().waitFor();
        // Before review the review status fails (no commits on the branch yet), so no gate shows.
        if (title === STORY && ["turn"].includes(stage)) assert.equal(await page.getByText("Check: build").count(), 0);
        if (title === STORY && stage === "review") await page.getByText("Check: build").first().waitFor();
        // Landing through the agent and the merge queue are two ways on from approval.
        if (stage === "landing") assert.equal(await page.locator("main", { hasText: "in the queue" }).count(), 0);
        if (stage === "queued") assert.equal(await page.locator("main", { hasText: "Merge request !52" }).count(), 0);
        await page.screenshot({ path: join(screenshots, `demo-guide-${stage}-${person}.png`) });
        assert.deepEqual(faults, []);
      });
    }
  }
});

test("signed out the story shows with no account, and bad addresses fall back to the turn stage, rowan and no played turn", { timeout: 180_000 }, async (t) => {
  await t.test("signed out", async (st) => {
    const { page, faults } = await openPage(st, null, "?demo=guide&stage=review&signedout=1");
    await openStream(page, STORY);
    await page.locator("main", { hasText: "8a41c07" }).first().waitFor();
    assert.equal(await page.locator("aside.sidebar", { hasText: "rowan · online" }).count(), 0);
    assert.deepEqual(faults, []);
  });
  // An unknown stage is "turn", anyone but ellis is rowan, and an unknown turn plays nothing.
  await t.test("stage=nonsense, as=anyone, play=unknown", async (st) => {
    const { page, faults } = await openPage(st, null, "?demo=guide&stage=nonsense&as=anyone&play=unknown");
    await page.locator("aside.sidebar", { hasText: "rowan · online" }).waitFor();
    await openStream(page, STORY);
    await page.locator("main", { hasText: "The poller now tells" }).first().waitFor();
    assert.equal(await page.locator("main", { hasText: "8a41c07" }).count(), 0);
    await page.getByRole("button", { name: "Undo turn" }).waitFor();
    // Nothing of the story plays: the prompt is answered as in plain mode.
    await ask(page, "Also say since when the gauge is silent.");
    await page.locator(".entry.answer", { hasText: "You said: Also say since when the gauge is silent." }).waitFor();
    assert.equal(await page.locator("main", { hasText: "A silent gauge's row now says since when" }).count(), 0);
    assert.deepEqual(faults, []);
  });
});

test("the guide leads to the other editors' panel and to a stream's placing where the window has them", { timeout: 180_000 }, async (t) => {
  const guide = await readFile(join(dirname(fileURLToPath(import.meta.url)), "../src/guide/guide.md"), "utf8");
  await t.test("signed out: a fold-out under the sign-in form, no tabs", async (st) => {
    assert.match(guide, /Signed out, open \*\*Using the agent in another editor\?\*\* under the sign-in form/);
    const { page, faults } = await openPage(st, null, "?demo=guide&stage=start&signedout=1");
    await page.getByRole("button", { name: "Sign in to the team" }).click();
    const dialog = page.locator(".dialog.account");
    await dialog.locator("summary", { hasText: "Using the agent in another editor?" }).click();
    await dialog.locator("details.other-editors[open]", { hasText: "quorvell-acp" }).waitFor();
    assert.equal(await dialog.getByRole("button", { name: "Other editors" }).count(), 0);
    assert.deepEqual(faults, []);
  });
  await t.test("signed in: the account dialog's tab", async (st) => {
    assert.match(guide, /signed in, the account dialog has a tab \*\*Other editors\*\*/);
    const { page, faults } = await openPage(st, null, "?demo=guide&stage=start");
    await page.locator("aside.sidebar").getByRole("button", { name: /rowan · online/ }).click();
    const dialog = page.locator(".dialog.account");
    await dialog.getByRole("group", { name: "Account" }).getByRole("button", { name: "Other editors" }).click();
    await dialog.getByText("quorvell-acp").first().waitFor();
    assert.deepEqual(faults, []);
  });
  await t.test("a stream with no project: its Git tab", async (st) => {
    assert.match(guide, /has a \*\*Git\*\* tab beside \*\*Stream\*\* that shows \*\*Create a git repository…\*\* and \*\*Use an existing checkout…\*\*/);
    const { page, faults } = await openPage(st, null, "?demo=guide&stage=start");
    await page.locator("aside.sidebar").getByRole("button", { name: "New stream…" }).click();
    const start = page.locator(".dialog.new-stream");
    await start.getByText("Decide later", { exact: true }).click();
    await start.getByRole("button", { name: "Start stream" }).click();
    await ask(page, "How do other harbours notice that a tide gauge has gone silent?");
    await page.locator(".entry.answer", { hasText: "tide gauge" }).waitFor();
    const tabs = page.locator("main .tabs[role=tablist]");
    assert.deepEqual(await tabs.getByRole("tab").allInnerTexts(), ["Stream", "Git"]);
    assert.equal(await page.getByRole("button", { name: "Create a git repository…" }).count(), 0);
    await tabs.getByRole("tab", { name: "Git" }).click();
    await page.getByRole("button", { name: "Create a git repository…" }).waitFor();
    await page.getByRole("button", { name: "Use an existing checkout…" }).waitFor();
    assert.deepEqual(faults, []);
  });
});

async function playOnce(t, query, prompt, answer, changed, landed) {
  const { page, faults } = await openPage(t, null, query);
  await openStream(page, STORY, landed);
  assert.equal(await page.locator("main", { hasText: answer }).count(), 0);
  await ask(page, prompt);
  await page.locator(".entry.answer", { hasText: answer }).waitFor({ timeout: 60_000 });
  await composer(page).getByRole("button", { name: "Ask agent" }).waitFor();
  // The checkout shows the file the turn changed, as a tree of its folders.
  if (changed) await page.locator(".changes-panel .changes-tree", { hasText: changed }).waitFor();
  // A second prompt changes nothing: the played answer stays the last and only one
  // of its kind. Earlier turns' answers may still come in as the stream's earlier
  // events load, so the page's whole count of answers proves nothing here.
  await ask(page, "And once more, please.");
  await page.waitForTimeout(1500);
  assert.equal(await page.locator(".entry.answer", { hasText: answer }).count(), 1);
  assert.ok((await page.locator(".entry.answer").last().innerText()).includes(answer));
  assert.equal(await page.locator("main", { hasText: "And once more, please." }).count(), 0);
  assert.deepEqual(faults, []);
  return page;
}

test("play=n1 at the turn stage and play=w1 at the landed stage play once", { timeout: 240_000 }, async (t) => {
  await t.test("n1", async (st) => {
    const page = await playOnce(st, "?demo=guide&stage=turn&play=n1", "Also say since when the gauge is silent.", "A silent gauge's row now says since when", "lib.rs", false);
    await page.locator(".entry", { hasText: "Also say since when the gauge is silent." }).first().waitFor();
    await page.screenshot({ path: join(screenshots, "demo-guide-play-n1.png") });
  });
  await t.test("w1", async (st) => {
    const page = await playOnce(st, "?demo=guide&stage=landed&play=w1", "Why does the warning wait 15 minutes before it shows?", "The warning waits for three missed readings in a row.", null, true);
    await page.screenshot({ path: join(screenshots, "demo-guide-play-w1.png") });
  });
});

test("the architecture view reads the packaged file, and a damaged file is its error alone", { timeout: 120_000 }, async (t) => {
  await t.test("packaged", async (st) => {
    const { page, faults } = await openPage(st, null, "?demo=guide&stage=review");
    await page.getByRole("tab", { name: "Architecture" }).click();
    await page.getByText("4 modules · 4 dependencies · 0 cycles").waitFor();
    await page.getByRole("button", { name: /^silence/ }).first().waitFor();
    assert.deepEqual(faults, []);
  });
  await t.test("damaged", async (st) => {
    const { page, faults } = await openPage(st, null, "?demo=guide&stage=review");
    await page.route("**/assets/guideArchitecture*", (route) => route.fulfill({ status: 200, body: "damaged" }));
    await page.getByRole("tab", { name: "Architecture" }).click();
    await page.getByText(/^the architecture file could not be read: /).waitFor();
    await page.getByRole("tab", { name: "Stream" }).click();
    await openStream(page, STORY);
    await page.locator("main", { hasText: "8a41c07" }).first().waitFor();
    assert.deepEqual(faults, []);
  });
});
