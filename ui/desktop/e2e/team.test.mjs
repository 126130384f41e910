// Signing in to the team, the merge queue's helper, a stream's reviewer, the team's
// streams and its groups.
//
//   node e2e/team.test.mjs
//
// Needs dist/ (npm run build). Takes [--screenshots=FOLDER], as harness.mjs says.

import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import { test } from "node:test";

import { longStream } from "./long_stream.mjs";
import { ada, bo } from "./team_data.mjs";
import { calls, openPage, reportUnknown, screenshots } from "./harness.mjs";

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
