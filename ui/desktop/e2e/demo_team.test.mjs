// The built page alone in a browser in team mode: a sample team's day with
// rowan's streams, ellis's stream to review, the Git tab's operations, the
// team's administration, the large data sets and busy agents.
//
//   node e2e/demo_team.test.mjs
//
// Needs dist/ (npm run build). Takes [--screenshots=FOLDER], as harness.mjs says.

import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import { test } from "node:test";

import { openPage, screenshots } from "./harness.mjs";

const item = (page, title) => page.locator("aside.sidebar .stream-item", { hasText: title });

test("in team mode rowan finds five streams, reviews ellis's diff and steps, and rebases onto three conflicted files", { timeout: 180_000 }, async (t) => {
  const { page, faults } = await openPage(t, null, "?demo=team");
  await page.locator(".status-text", { hasText: "rowan · online" }).waitFor();
  for (const title of ["Map the workbench's submodules", "Speed up the asset cache", "Sketch: a plugin API", "Let the scene graph load lazily"]) await item(page, title).waitFor();
  await page.locator("aside.sidebar").getByRole("button", { name: /Landed/i }).click();
  await item(page, "Fix the timeline's frame rounding").waitFor();
  assert.match(await item(page, "Let the scene graph load lazily").innerText(), /needs your review/);
  assert.match(await item(page, "Speed up the asset cache").innerText(), /lands when ready/);

  // The own stream: three sub-agents ran side by side and one failed; a teammate wrote last.
  await item(page, "Map the workbench's submodules").click();
  await page.getByText("Ran 3 subagents · 1 failed").waitFor();
  await page.locator(".entry", { hasText: "Nice. Physics is two behind on my side too" }).waitFor();
  await mkdir(screenshots, { recursive: true });
  await page.screenshot({ path: join(screenshots, "demo-team.png") });

  // ellis's stream: what lands, with two submodules, and its steps, the last undone.
  await item(page, "Let the scene graph load lazily").click();
  await page.getByRole("button", { name: "All changes" }).click();
  const room = page.locator(".diff-layer");
  await room.getByText("engine/physics").first().waitFor();
  await room.getByText("engine/render").first().waitFor();
  await room.locator(".patch-row", { hasText: "found = nodes_.emplace(id, loader_.read(id)).first;" }).first().waitFor();
  // Its architecture, as the program's commands read the workbench: a new cycle.
  await room.getByRole("tab", { name: "Architecture" }).click();
  await room.getByText("7 modules · +2 −0 dependencies · 1 new finding").waitFor();
  // The map opens at a zoom its cards can be read at.
  assert.ok(Number((await room.getByRole("group", { name: "Zoom" }).locator("span").innerText()).replace("%", "")) >= 85);
  await room.getByRole("tab", { name: "Code" }).click();
  await room.getByRole("tab", { name: "By turn" }).click();
  await room.getByText("Edited at").waitFor();
  await room.getByText("ellis, between turns").waitFor();
  await room.getByText("Also preload the root's children in the background.").waitFor();
  assert.match(await room.innerText(), /4 turns · 4 file changes/);
  await room.getByRole("tab", { name: "By commit" }).click();
  await room.getByText("Add a test that a view which never asks for a node never loads it.").waitFor();
  await page.keyboard.press("Escape");
  await room.waitFor({ state: "detached" });

  // The Git tab: with the changes set aside the branch rebases, and stops on three files.
  await item(page, "Map the workbench's submodules").click();
  await page.getByRole("tab", { name: "Git" }).click();
  const uncommitted = page.getByRole("region", { name: "Uncommitted" });
  await uncommitted.getByRole("button", { name: "All", exact: true }).click();
  await uncommitted.locator("header").getByRole("button", { name: /⋯|More/ }).click();
  await page.getByRole("menuitem", { name: "Set aside" }).click();
  await uncommitted.getByText("nothing").waitFor();
  await page.locator(".git-marker").getByRole("button", { name: "Rebase", exact: true }).click();
  const next = page.getByRole("region", { name: "Next step" });
  await next.getByText("The rebase conflicts in src/scene/graph.cpp, src/scene/graph.hpp, src/scene/old_loader.cpp.").waitFor();
  await next.getByRole("button", { name: "Resolve here" }).click();
  const conflicts = page.getByRole("region", { name: "Conflicts" });
  await conflicts.getByText("3 conflicts").waitFor();
  await conflicts.getByText("✓ resolved").waitFor();
  await conflicts.getByText("deleted here").waitFor();
  await page.getByText("rebasing onto").waitFor();
  await page.getByText("commit 2 of 3").waitFor();
  assert.equal(await conflicts.locator("li").filter({ hasText: "src/scene/" }).count(), 3);
  await page.screenshot({ path: join(screenshots, "demo-team-rebase.png") });
  for (const path of ["src/scene/graph.cpp", "src/scene/old_loader.cpp"]) {
    await conflicts.locator("li", { hasText: path }).getByRole("button", { name: "Take mine" }).click();
    await conflicts.locator("li", { hasText: path }).waitFor({ state: "detached" });
  }
  const go = next.getByRole("button", { name: "Continue" });
  await page.waitForFunction(() => [...document.querySelectorAll(".next-step button")].some((b) => b.textContent === "Continue" && !b.disabled));
  await go.click();
  await page.getByText("rebasing onto").waitFor({ state: "detached" });
  assert.deepEqual(faults, []);
});

test("in team mode the administrator's groups take only names of the team's form", { timeout: 120_000 }, async (t) => {
  const { page, faults } = await openPage(t, null, "?demo=team");
  await page.locator(".status-text", { hasText: "rowan · online" }).click();
  const dialog = page.getByRole("dialog", { name: "Rowan Hale" });
  await dialog.getByRole("button", { name: "Team" }).click();
  await dialog.locator(".team-groups li", { hasText: "@studio-core" }).waitFor();
  await dialog.getByText("Member 01").first().waitFor();

  const group = async (name) => {
    await dialog.getByPlaceholder("studio-core").fill(name);
    await dialog.locator(".group-editor").getByRole("button", { name: "Create group" }).click();
  };
  await dialog.getByRole("button", { name: "New group…" }).click();
  await group("a");
  await dialog.getByText("a group's name is 2 to 40 letters, digits or dashes, such as studio-core").waitFor();
  await group("@Studio-Core");
  await dialog.getByText("there is a group @studio-core already").waitFor();
  await group("@Sound-Design");
  await dialog.locator(".team-groups li", { hasText: "@sound-design" }).waitFor();
  const names = await dialog.locator(".team-groups li b").allInnerTexts();
  assert.deepEqual(names, ["@render-team", "@sound-design", "@studio-core"]);

  // An invitation link of the sample server, made in memory.
  await dialog.getByPlaceholder("Who is it for? (for your own list)").fill("A second animator");
  await dialog.getByRole("button", { name: "Create invitation link" }).click();
  assert.match(await dialog.getByLabel("The link").inputValue(), /\?invite=[0-9a-f]{24}$/);
  await page.screenshot({ path: join(screenshots, "demo-team-admin.png"), fullPage: true });
  assert.deepEqual(faults, []);
});

test("with size=big the 700-turn stream opens at its last turn and the architecture shows 40 repositories of modules with their tests", { timeout: 180_000 }, async (t) => {
  const { page, faults } = await openPage(t, null, "?demo=team&size=big");
  await item(page, "Walk every module of the workbench").click();
  await page.locator(".entry.answer", { hasText: "Turn 700 read module 10 and its tests." }).waitFor({ timeout: 60_000 });
  await page.locator(".entry.answer table").last().waitFor();
  assert.ok((await page.locator("aside.sidebar .stream-item").count()) >= 150);
  await page.getByRole("tab", { name: "Architecture" }).click();
  // The header counts the tests once Tests shows them.
  await page.getByText(/^600 modules · \d+ dependencies/).waitFor({ timeout: 60_000 });
  await page.getByRole("button", { name: "Tests" }).click();
  await page.getByText(/^1200 modules · \d+ dependencies/).waitFor();
  assert.deepEqual(faults, []);
});

test("with busy=3&open=<id> the agents write in that stream while quorvellIpc counts the bytes of each method", { timeout: 180_000 }, async (t) => {
  const { page, faults } = await openPage(t, null, "?demo=team&busy=3&open=team-sketch");
  await item(page, "Sketch: a plugin API").click();
  await page.locator(".entry", { hasText: /Write src\/module\d+\/gauge_\d+\.rs/ }).first().waitFor();
  await page.waitForFunction(() => (window.quorvellIpc?.calls.listStreams ?? 0) > 0 && (window.quorvellIpc?.calls.streamPage ?? 0) > 0);
  const bytes = await page.evaluate(() => window.quorvellIpc.bytes);
  console.log("  quorvellIpc.bytes per method:");
  for (const [method, count] of Object.entries(bytes).sort((a, b) => b[1] - a[1])) console.log(`    ${method}: ${count}`);
  assert.ok(bytes.listStreams > 0);
  await mkdir(screenshots, { recursive: true });
  await page.screenshot({ path: join(screenshots, "demo-busy.png") });
  assert.deepEqual(faults, []);
});

test("the busy agents take the stream named by open first, before the streams listed ahead of it", { timeout: 180_000 }, async (t) => {
  const { page, faults } = await openPage(t, null, "?demo=team&size=big&busy=3&open=team-small-150");
  const working = (title) => item(page, title).getByRole("img", { name: /^The agent is (working|running)/ });
  for (const title of ["Small stream 150", "Map the workbench's submodules", "Speed up the asset cache"]) await working(title).waitFor();
  // Three streams only: these two come before the named one among rowan's own, yet rest.
  for (const title of ["Sketch: a plugin API", "Walk every module of the workbench"]) assert.equal(await working(title).count(), 0);
  assert.deepEqual(faults, []);
});
