// A checkout's Git tab: its next step, branch bar and log, a merge settled on its
// conflicts, and every control of the tab pressed while the program serves none
// of the commands that change a checkout.
//
//   node e2e/git.test.mjs
//
// Needs dist/ (npm run build). Takes [--screenshots=FOLDER], as harness.mjs says.

import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import { test } from "node:test";

import { card, gitSetup, merging, onBranch, rebasing, repo, streamId, streamTitle } from "./git_data.mjs";
import { calls, openPage, reportUnknown, screenshots } from "./harness.mjs";

// Opens the checkout's stream from the sidebar and its Git tab.
async function openGitTab(page) {
  await page.locator(".stream-item", { hasText: streamTitle }).click();
  await page.getByRole("tab", { name: /^Git/ }).click();
}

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
  // until 400 ms after the last key, or 1.5 s after the first news queued with it,
  // never less. The page first settles what it heard before, so that the news is
  // the first of its queue and its arrival is the time to measure from.
  await page.waitForFunction(() => performance.now() - window.__scripted.heardAt >= 2000, null, { polling: 100 });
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
