// Makes the guide's screenshots from the page itself: the built page, served on
// 127.0.0.1, runs in guide mode at each figure's stage and person; the script
// clicks to the figure's dialog or card, waits until its subject is on screen,
// crops to it and writes the WebP at the figures table's size with cwebp.
//
//   node scripts/figures.mjs [--only=sign-in,new-stream] [--peek=FOLDER]
//
// Needs dist/ (npm run build) and cwebp (Debian's webp). Beside the pictures it
// keeps img/figures.json: for each one made, what was waited for, that it was
// found before the shot, where it stood, what the agent picker showed where the
// shot holds it, and the file's hash. A figure whose subject does not
// come within its time is not written, and the guide keeps its placeholder.
// --peek also saves each whole window as PNG into FOLDER, to look at.

import { execFile } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync } from "node:fs";
import { mkdir, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

import { openBrowser } from "../e2e/browser.mjs";
import { serveFolder } from "../e2e/server.mjs";

const run = promisify(execFile);
const here = dirname(fileURLToPath(import.meta.url));
const dist = join(here, "../dist");
const images = join(here, "../src/guide/img");
const recordFile = join(images, "figures.json");
export const SCRIPT = "ui/desktop/scripts/figures.mjs";

// The sizes are the figures table's own, read from its source.
export async function figureSizes() {
  const table = await readFile(join(here, "../src/guide/figures.ts"), "utf8");
  const rows = table.matchAll(/key: "(img\/[^"]+\.webp)", width: (\d+), height: (\d+)/g);
  return Object.fromEntries([...rows].map(([, key, width, height]) => [key, { width: Number(width), height: Number(height) }]));
}

const WINDOW = { width: 1280, height: 800 };
// How long a subject may take to come; a stage that does not draw it is no shot.
const SUBJECT_WAIT_MS = 8_000;

// Guide mode's own streams, by what their sidebar rows say.
const STORY = "Warn when a tide gauge goes silent";
const PLAN = "Plan: warn when a gauge goes silent";
const WAITING = "Which gauges report in UTC?";

async function openStream(page, title) {
  await page.locator("aside.sidebar .stream-row", { hasText: title }).first().click();
  await page.locator(".stream-header", { hasText: title }).waitFor();
}

const tab = (page, name) => page.locator("main.stream [role=tablist]").getByRole("tab", { name, exact: true }).click();
const press = (page, name) => page.getByRole("button", { name, exact: true }).first().click();
const signIn = (page) => page.getByRole("button", { name: "Sign in to the team" }).click();

// Each figure: its address in guide mode, the clicks that bring its subject,
// the subject (a selector and the text it must hold), and what is cropped:
// the subject's own box unless `crop` names others (the box around them all),
// or the whole window.
// Most show a stream of the story opened, or a turn's changes in it, and then
// what brings the subject.
const W = "window";
const inStream = (title) => (query, subject, crop, then) => ({
  query,
  async steps(page) {
    await openStream(page, title);
    await then?.(page);
  },
  subject: { selector: subject[0], text: subject[1] ?? "" },
  crop,
});
const inStory = inStream(STORY);
const inDiff = (button) => (query, subject, crop, then) =>
  inStory(query, subject, crop, async (page) => {
    await press(page, button);
    await page.locator(".diff-panel").first().waitFor();
    await then?.(page);
  });
const inChanges = inDiff("Turn's changes");
const inAll = inDiff("All changes");
const architecture = (view) => async (page) => {
  await page.locator(".diff-panel").getByRole("tab", { name: "Architecture" }).click();
  if (view) await press(page, view);
};
const landing = (page) => page.getByRole("button", { name: /^Land on main/ }).first().click();
const checklist = (page) => page.locator(".review-bar button.fold-toggle[aria-expanded=false]").click();
const menu = (page) => page.locator(".stream-header").getByRole("button", { name: "More actions" }).click();
const ellis = (stage) => ({ stage, as: "ellis" });
const playN1 = async (page) => {
  const composer = page.locator("form.composer");
  await composer.getByLabel("Message").fill("Also say since when the gauge is silent.");
  await composer.getByRole("button", { name: "Ask agent" }).click();
  await composer.getByRole("button", { name: "Ask agent" }).waitFor();
};

export const SHOTS = {
  "img/sign-in.webp": {
    query: { stage: "start", signedout: "1" },
    async steps(page) {
      await signIn(page);
      const dialog = page.locator(".dialog.account");
      await dialog.getByLabel("Server address").fill("https://team.harbour.example:8740");
      await dialog.getByLabel("Email or handle").fill("rowan@harbour.example");
      await dialog.getByLabel("Password", { exact: true }).fill("tide-gauge-15");
    },
    subject: { selector: ".dialog.account", text: "Team server account" },
  },
  "img/new-stream.webp": {
    query: { stage: "start" },
    async steps(page) {
      await page.locator("aside.sidebar").getByRole("button", { name: "New stream…" }).click();
      await page.getByLabel("Title (optional; the first prompt names it otherwise)", { exact: true }).fill(STORY);
      await page.locator(".dialog.new-stream").getByLabel("Branch name").fill("gauge-silence");
    },
    subject: { selector: ".dialog.new-stream", text: "On a new branch" },
  },
  "img/later.webp": {
    query: { stage: "start" },
    async steps(page) {
      await page.locator("aside.sidebar").getByRole("button", { name: "New stream…" }).click();
      const dialog = page.locator(".dialog.new-stream");
      await dialog.getByText("Decide later", { exact: true }).click();
      await dialog.getByRole("button", { name: "Start stream" }).click();
      const composer = page.locator("form.composer");
      await composer.getByLabel("Message").fill("How do other harbours notice that a tide gauge has gone silent?");
      await composer.getByRole("button", { name: "Ask agent" }).click();
    },
    subject: { selector: ".entry.answer", text: "tide gauge" },
    crop: W,
  },
  "img/next-step.webp": inStory({ stage: "turn" }, [".dialog.next-step", "A clean start"], undefined, async (page) => {
    await menu(page);
    await page.getByRole("menuitem", { name: "Next step on this branch…" }).click();
    const dialog = page.locator(".dialog.next-step");
    await dialog.getByRole("button", { name: "Review", exact: true }).click();
    await dialog.getByText("A clean start", { exact: true }).click();
    const agent = dialog.getByLabel("Agent");
    if (await agent.count()) await agent.selectOption({ index: 1 });
  }),
  "img/earlier-step.webp": inStory({ stage: "turn" }, [".step-card"], undefined, (page) =>
    page.locator(".stream-header").getByRole("link", { name: PLAN }).or(page.locator(".stream-header").getByRole("button", { name: PLAN })).first().click()),
  // The header and the menu that hangs below it, whole.
  "img/stream-menu.webp": inStory({ stage: "turn" }, ["[role=menu]"], [".stream-header", "[role=menu]"], menu),
  // The follow-up turn played live: prompt, steps, answer and change line at the foot.
  "img/stream.webp": inStory({ stage: "turn", play: "n1" }, [".entry.turn-end", "Commit…"], W, playN1),
  "img/subagents.webp": inStory({ stage: "turn" }, [".agents-card", "done"], undefined, (page) => page.locator("summary", { hasText: "Agents ·" }).click()),
  "img/questions.webp": inStream(WAITING)({ stage: "start" }, [".questions-card", "Send answers"], undefined, (page) =>
    page.locator("summary", { hasText: "Questions" }).click()),
  "img/detour.webp": inStory({ stage: "approved" }, [".entry.detour", "Polling the gauge faster"]),
  "img/agents.webp": inStory({ stage: "turn" }, [".dialog.agents-dialog:has(.registry li)", "More from the ACP Registry"], undefined, (page) =>
    page.locator(".agent-picker select").selectOption({ label: "More agents…" })),
  "img/other-editors.webp": {
    query: { stage: "start", signedout: "1" },
    async steps(page) {
      await signIn(page);
      await page.locator(".dialog.account summary", { hasText: "Using the agent in another editor?" }).click();
    },
    subject: { selector: ".dialog.account details.other-editors[open]", text: "quorvell-acp" },
    crop: ".dialog.account",
  },
  "img/turn-changes.webp": inChanges({ stage: "turn" }, [".diff-panel .patch-code"], W),
  "img/why-line.webp": inAll({ stage: "review" }, [".origin-card", "in turn"], W, (page) =>
    page.getByRole("button", { name: /^Why was line \d+ (added|taken out)\?$/ }).first().click()),
  "img/edit.webp": inChanges({ stage: "turn" }, [".cm-editor"], W, (page) => page.getByRole("button", { name: /^Edit/ }).first().click()),
  "img/arch-diff.webp": inChanges({ stage: "review" }, [".diff-panel .arch-view svg"], W, architecture("Diff")),
  // The picked module with only its neighbours: the others are not drawn.
  "img/arch-context.webp": inChanges(
    { stage: "review" },
    ['.diff-panel .arch-view:has(g.arch-card.picked[aria-label="silence"]):has(.arch-bar button[aria-pressed=true][title^="Only the picked"]):not(:has(g.arch-card[aria-label="readings"])) svg'],
    W,
    async (page) => {
      await architecture()(page);
      await page.locator('.diff-panel g.arch-card[aria-label="silence"]').click();
      await press(page, "Context");
    },
  ),
  "img/arch-findings.webp": inChanges({ stage: "review" }, [".diff-panel .arch-view", "Findings"], undefined, architecture("Next finding")),
  // A score on a card, from the story's coverage report.
  "img/arch-crap.webp": inChanges({ stage: "review" }, [".diff-panel .arch-view:has(g.arch-crap):has(.arch-crap-reports)", "CRAP"], undefined, architecture("CRAP")),
  // After the follow-up turn: its change uncommitted, opened on the commit box.
  "img/git.webp": inStory({ stage: "turn", play: "n1" }, ['.git-tab:not(.loading):has(textarea[aria-label="Commit message"])', "gauge-silence"], W, async (page) => {
    await playN1(page);
    await tab(page, "Git");
    await page.getByRole("region", { name: "Uncommitted" }).locator("header").first().click();
  }),
  // Rowan's story with Ellis invited to review it.
  "img/reviewers.webp": inStory({ stage: "review" }, [".dialog.reviewers", "Ellis"], undefined, (page) => press(page, "Reviewers…")),
  "img/review.webp": inAll(ellis("review"), [".comment-thread", "15 minutes"], W, (page) =>
    page.locator(".diff-panel").getByText("silence/src", { exact: true }).first().click()),
  "img/review-files.webp": inAll(ellis("review"), [".diff-panel:has(input[type=checkbox]:checked)", "viewed"], W, (page) => page.keyboard.press("v")),
  "img/turns.webp": inAll(ellis("review"), [".diff-panel [role=tab][aria-selected=true]", "By turn"], W, (page) =>
    page.locator(".diff-panel").getByRole("tab", { name: "By turn" }).click()),
  "img/checklist.webp": inStory({ stage: "review" }, [".review-bar:has(.checklist)", "build"], undefined, checklist),
  "img/check-run.webp": inStory({ stage: "review" }, [".entry", "build"], W),
  "img/land.webp": inStory({ stage: "approved" }, [".dialog.landing", "Land"], undefined, landing),
  "img/land-skill.webp": inStory({ stage: "landing" }, [".dialog.landing", "skill"], undefined, landing),
  "img/land-when-ready.webp": inStory({ stage: "review" }, [".dialog.landing", "Land when ready"], undefined, landing),
  "img/queue.webp": inStory({ stage: "queued" }, [".review-bar:has(.checklist)", "queue"], undefined, checklist),
  "img/team.webp": {
    query: ellis("landed"),
    async steps(page) {
      await page.locator("aside.sidebar").getByRole("button", { name: /Team streams/ }).click();
      await page.getByLabel("Find a stream").fill("gauge");
      await page.locator(".team-browser").getByRole("tab", { name: /^Landed/ }).click();
    },
    subject: { selector: ".team-browser", text: "tide gauge goes silent" },
    crop: W,
  },
  "img/history.webp": {
    query: { stage: "landed" },
    async steps(page) {
      await page.locator("aside.sidebar .stream-row").first().click();
      await tab(page, "History");
    },
    subject: { selector: ".history-tab", text: "silent" },
    crop: W,
  },
};

const address = (site, query) => site.url + "?" + new URLSearchParams({ demo: "guide", as: "rowan", ...query }).toString();

// The box around all of the given boxes.
function around(boxes) {
  const left = Math.min(...boxes.map((box) => box.x));
  const top = Math.min(...boxes.map((box) => box.y));
  const right = Math.max(...boxes.map((box) => box.x + box.width));
  const bottom = Math.max(...boxes.map((box) => box.y + box.height));
  return { x: left, y: top, width: right - left, height: bottom - top };
}

// The part of the window to keep: the crop's box grown to the table's shape
// around its middle, kept inside the window; scaled only when it is larger.
function region(box, size) {
  const scale = Math.max(box.width / size.width, box.height / size.height, 1);
  const width = Math.min(Math.round(size.width * scale), WINDOW.width);
  const height = Math.min(Math.round(size.height * scale), WINDOW.height);
  const clamp = (start, length, limit) => Math.max(0, Math.min(Math.round(start), limit - length));
  return {
    x: clamp(box.x + box.width / 2 - width / 2, width, WINDOW.width),
    y: clamp(box.y + box.height / 2 - height / 2, height, WINDOW.height),
    width,
    height,
  };
}

async function shoot(site, key, shot, size, { peek, scratch }) {
  const browser = await openBrowser(WINDOW);
  try {
    const page = browser.context.pages()[0] ?? (await browser.context.newPage());
    page.setDefaultTimeout(SUBJECT_WAIT_MS);
    const faults = [];
    page.on("pageerror", (error) => faults.push(error.message));
    const url = address(site, shot.query);
    await page.goto(url);
    const subject = page.locator(shot.subject.selector, { hasText: shot.subject.text }).first();
    try {
      await shot.steps(page);
      await subject.waitFor({ state: "visible", timeout: SUBJECT_WAIT_MS });
    } catch (error) {
      if (peek) await page.screenshot({ path: join(peek, "not-" + key.replace("img/", "").replace(".webp", ".png")) });
      return { key, found: false, why: error.message.split("\n")[0] };
    }
    const foundMs = Date.now();
    // Fonts and the last frame of what the clicks opened, then the shot.
    await page.evaluate(() => document.fonts.ready);
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    const crops = shot.crop === "window" ? [] : shot.crop ? [shot.crop].flat().map((crop) => page.locator(crop).first()) : [subject];
    const box = crops.length ? around(await Promise.all(crops.map((crop) => crop.boundingBox()))) : { x: 0, y: 0, ...WINDOW };
    const area = region(box, size);
    const held = await subject.boundingBox();
    const subjectBox = held && Object.fromEntries(Object.entries(held).map(([name, value]) => [name, Math.round(value)]));
    // What the agent picker shows, where the shot holds it.
    const picker = page.locator(".agent-picker select").first();
    const pickerBox = (await picker.count()) && (await picker.isVisible()) ? await picker.boundingBox() : null;
    const inShot = pickerBox && pickerBox.x < area.x + area.width && area.x < pickerBox.x + pickerBox.width && pickerBox.y < area.y + area.height && area.y < pickerBox.y + pickerBox.height;
    // The diff panel stands over the stream page and hides it.
    const hidden = inShot && (await picker.evaluate((select) => {
      const at = select.getBoundingClientRect();
      return !!document.elementFromPoint(at.x + at.width / 2, at.y + at.height / 2)?.closest(".diff-panel");
    }));
    const agentShown = inShot && !hidden ? await picker.evaluate((select) => select.selectedOptions[0]?.textContent ?? "") : undefined;
    const png = join(scratch, key.replace("img/", "").replace(".webp", ".png"));
    await page.screenshot({ path: png });
    const shotMs = Date.now();
    if (peek) await page.screenshot({ path: join(peek, png.split("/").pop()) });
    const out = join(images, key.replace("img/", ""));
    await run("cwebp", ["-quiet", "-q", "82", "-m", "6", "-crop", String(area.x), String(area.y), String(area.width), String(area.height),
      "-resize", String(size.width), String(size.height), png, "-o", out]);
    const sha256 = createHash("sha256").update(await readFile(out)).digest("hex");
    return {
      key,
      found: true,
      made: { script: SCRIPT, address: url.slice(site.url.length), subject: shot.subject, foundMs, shotMs, crop: area, width: size.width, height: size.height, sha256, faults, subjectBox, ...(agentShown !== undefined && { agentShown }) },
    };
  } finally {
    await browser.close();
  }
}

async function main() {
  if (!existsSync(join(dist, "index.html"))) throw new Error(`no built page in ${dist}: run npm run build first`);
  const only = process.argv.find((arg) => arg.startsWith("--only="))?.slice("--only=".length).split(",").map((name) => `img/${name}.webp`);
  const peek = process.argv.find((arg) => arg.startsWith("--peek="))?.slice("--peek=".length);
  if (peek) await mkdir(peek, { recursive: true });
  const sizes = await figureSizes();
  const keys = Object.keys(sizes).filter((key) => !only || only.includes(key));
  const record = existsSync(recordFile) ? JSON.parse(await readFile(recordFile, "utf8")) : {};
  const scratch = await mkdtemp(join(tmpdir(), "quorvell-figures-"));
  const site = await serveFolder(dist);
  try {
    for (const key of keys) {
      const shot = SHOTS[key];
      const result = shot ? await shoot(site, key, shot, sizes[key], { peek, scratch }) : { key, found: false, why: "no way to it yet" };
      if (result.found) {
        record[key] = result.made;
        console.log(`made ${key}`);
      } else {
        // What the record does not name is not kept: the guide shows the placeholder.
        delete record[key];
        await rm(join(images, key.replace("img/", "")), { force: true });
        console.log(`left ${key}: ${result.why}`);
      }
    }
  } finally {
    await site.close();
    await rm(scratch, { recursive: true, force: true });
  }
  const ordered = Object.fromEntries(Object.keys(sizes).filter((key) => record[key]).map((key) => [key, record[key]]));
  await writeFile(recordFile, JSON.stringify(ordered, null, 2) + "\n");
}

if (process.argv[1] === fileURLToPath(import.meta.url)) await main();
