// The author hands a branch to its next step from the stream's menu, and lands a
// reviewed stream from its review bar, or leaves it to land when ready.
//
//   node e2e/landing.test.mjs
//
// Needs dist/ (npm run build). Takes [--screenshots=FOLDER], as harness.mjs says.

import assert from "node:assert/strict";
import { join } from "node:path";
import { test } from "node:test";

import { ada } from "./team_data.mjs";
import { calls, openPage, reportUnknown, screenshots } from "./harness.mjs";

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
