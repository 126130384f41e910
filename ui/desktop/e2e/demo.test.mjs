// The built page alone in a browser, with no program behind it: it runs on its
// own demo backend, and a visitor's story through a stream works there.
//
//   node e2e/demo.test.mjs
//
// Needs dist/ (npm run build). Takes [--screenshots=FOLDER], as harness.mjs says.

import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import { test } from "node:test";

import { calls, openPage, screenshots } from "./harness.mjs";

test("in plain mode a visitor starts a stream in a typed folder and plays the scripted agent's turns", { timeout: 180_000 }, async (t) => {
  // No scripted program: the page is what a visitor's browser gets.
  const { page, faults } = await openPage(t, null, "?demo=film");
  const folder = "/home/you/work/gauges";

  await page.getByLabel("Path to a git checkout").fill(folder);
  await page.getByRole("button", { name: "Open", exact: true }).click();
  await page.locator("aside.sidebar").getByRole("button", { name: "New stream…" }).click();
  await page.locator(".dialog.new-stream code", { hasText: folder }).waitFor();
  await page.getByLabel("Title (optional; the first prompt names it otherwise)", { exact: true }).fill("Try the demo");
  await page.getByRole("button", { name: "Start stream" }).click();
  await page.locator(".stream-header", { hasText: "Try the demo" }).waitFor();

  const composer = page.locator("form.composer");
  const ask = async (text) => {
    await composer.getByLabel("Message").fill(text);
    await composer.getByRole("button", { name: "Ask agent" }).click();
  };
  const turnsEnded = () => page.locator(".entry.turn-end").count();

  await ask("hello");
  await page.locator(".entry.answer", { hasText: "You said: hello" }).waitFor();
  await composer.getByRole("button", { name: "Ask agent" }).waitFor();

  await ask("plan");
  // A permission that carries a plan is answered on the plan's card.
  const choice = page.getByRole("group", { name: "What to do with the plan" });
  await choice.waitFor();
  assert.match(await page.locator(".plan-card").innerText(), /Read how the gauges are drawn/);
  await choice.getByRole("button", { name: "Yes, and manually approve edits" }).click();
  await page.locator(".entry.answer", { hasText: "plan: default" }).waitFor();
  await composer.getByRole("button", { name: "Ask agent" }).waitFor();

  const beforeAgents = await turnsEnded();
  await ask("agents 250");
  await page.locator(".entry.answer", { hasText: "The agents are done: three gauges." }).waitFor();
  // The prompt's own turn and the one the background run ends in.
  await page.waitForFunction((count) => document.querySelectorAll(".entry.turn-end").length >= count + 2, beforeAgents);

  // The last turn is undone: its prompt shows struck out.
  await ask("one more");
  await page.locator(".entry.answer", { hasText: "You said: one more" }).waitFor();
  await composer.getByRole("button", { name: "Ask agent" }).waitFor();
  await page.getByRole("button", { name: "Undo turn" }).last().click();
  await page.locator("s.undone", { hasText: "one more" }).waitFor();

  // The first turn folds into a detour, with the lesson written for it.
  await page.getByRole("button", { name: "Fold as a detour…" }).first().click();
  const fold = page.locator(".dialog.fold-dialog");
  await fold.getByRole("button", { name: "Fold the turn" }).click();
  await fold.waitFor({ state: "detached" });
  await page.locator(".entry.detour", { hasText: "The first way did not work; the next turn found what did." }).waitFor();

  // The turn waits long enough for the answers to reach it while it runs.
  await ask("questions 60000");
  await page.getByLabel("Questions from the agent: 3 open").click();
  const card = page.getByRole("region", { name: "The agent's questions" });
  await card.getByRole("button", { name: "Pressure" }).click();
  await card.getByLabel("Answer: What should the new module be called?").fill("uploads");
  await card.getByRole("button", { name: "Send answers" }).click();
  await page.locator(".entry", { hasText: "My answers to the questions you posted:" }).first().waitFor();

  await mkdir(screenshots, { recursive: true });
  await page.screenshot({ path: join(screenshots, "demo-plain.png") });
  assert.deepEqual(faults, []);
});

test("a page whose window has the program's interface talks to the program, whatever its address asks for", { timeout: 120_000 }, async (t) => {
  const stream = { id: "5b0e6c1a-2f4d-4e8a-9c3b-7d1f0a2e4b6c", title: "Kept by the program", events: [] };
  const { page, faults } = await openPage(t, { user: "you", streams: [stream] }, "?demo=team&busy=3&ipc=1");
  await page.locator(".stream-item", { hasText: "Kept by the program" }).waitFor();
  assert.ok((await calls(page, "list_streams")).length > 0);
  assert.equal(await page.evaluate(() => "quorvellIpc" in window), false);
  assert.deepEqual(faults, []);
});

test("in plain mode a save over a file changed since it was read fails and writes nothing", { timeout: 120_000 }, async (t) => {
  const { page, faults } = await openPage(t, null);
  await page.getByLabel("Path to a git checkout").fill("/home/you/work/gauges");
  await page.getByRole("button", { name: "Open", exact: true }).click();
  await page.getByRole("button", { name: "View diff" }).click();
  const card = page.locator(".file-card", { hasText: "src/retry.ts" });

  // Taking a line out keeps the way back, made from the file as it was then.
  await card.getByRole("button", { name: "Revert line 1", exact: true }).click();
  await page.locator(".put-back-bar", { hasText: "Took line 1 out of retry.ts" }).waitFor();

  // An edit saved since makes that way back stale.
  await card.getByRole("button", { name: "Edit", exact: true }).click();
  const editor = page.getByLabel("Edit src/retry.ts");
  await editor.click();
  await page.keyboard.press("Control+Home");
  await page.keyboard.type("// Saved by hand.\n");
  await page.getByRole("button", { name: "Save", exact: true }).click();
  // Saved once the diff shows the file as it now is.
  await card.locator(".patch-row", { hasText: "// Saved by hand." }).waitFor();

  await page.locator(".put-back-bar").getByRole("button", { name: "Undo" }).click();
  await page.locator(".put-back-bar", { hasText: "Could not undo that: src/retry.ts changed on disk since it was opened" }).waitFor();
  // The hand edit stands, and the line taken out stays out.
  await card.locator(".patch-row", { hasText: "// Saved by hand." }).waitFor();
  assert.equal(await card.locator(".patch-row", { hasText: "Tries an upload again" }).count(), 0);
  await page.screenshot({ path: join(screenshots, "demo-stale-save.png") });
  assert.deepEqual(faults, []);
});
