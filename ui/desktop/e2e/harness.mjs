// What every browser test shares: the built page served on 127.0.0.1, a fresh
// browser per test with the scripted program installed, and the page's long tasks.
//
// Screenshots go to --screenshots=FOLDER, else $QUORVELL_SCREENSHOTS, else
// build/test/screenshots of the checkout.

import { existsSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { after, before } from "node:test";
import { fileURLToPath } from "node:url";

import { installScriptedBackend } from "./backend.js";
import { openBrowser } from "./browser.mjs";
import { serveFolder } from "./server.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const shotsArgument = process.argv.find((arg) => arg.startsWith("--screenshots="));
export const screenshots = resolve(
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
// With a null setup no program stands behind the page, as in an ordinary browser;
// the query is added to the page's address.
export async function openPage(t, setup, query = "") {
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
  if (setup !== null) await page.addInitScript(installScriptedBackend, setup);
  await page.addInitScript(() => {
    window.__longTasks = [];
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.__longTasks.push({ start: entry.startTime, duration: entry.duration });
    }).observe({ type: "longtask", buffered: true });
  });
  page.setDefaultTimeout(20_000);
  await page.goto(site.url + query);
  return { page, faults };
}

export const calls = (page, command) =>
  page.evaluate((name) => window.__scripted.calls.filter((call) => call.command === name).map((call) => call.args), command);

export async function reportUnknown(page) {
  const names = await page.evaluate(() => [...window.__scripted.unknown].sort());
  if (names.length) console.log(`  commands the scripted program does not know: ${names.join(", ")}`);
}

export const longTasksSince = (page, since) =>
  page.evaluate((from) => window.__longTasks.filter((task) => task.start >= from), since);

export function printTasks(what, tasks) {
  const longest = tasks.reduce((most, task) => Math.max(most, task.duration), 0);
  const overFifty = tasks.filter((task) => task.duration > 50).length;
  console.log(`  ${what}: ${tasks.length} long tasks, longest ${longest.toFixed(0)} ms, ${overFifty} over 50 ms`);
}
