import { readdirSync, readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";

// Tests run from the page's own folder.
const folder = process.cwd() + "/src/styles/";
const sheets = readdirSync(folder).filter((name) => name.endsWith(".css"));

// A control hidden by visibility can never take focus, so the keyboard never
// reaches it; hiding by opacity keeps it in reach.
describe("the stylesheets", () => {
  it.each(sheets)("%s hides nothing by visibility", (name) => {
    const text = readFileSync(folder + name, "utf8").replace(/\/\*[\s\S]*?\*\//g, "");
    const rules = [...text.matchAll(/([^{}]+)\{([^{}]*)\}/g)];
    expect(rules.length).toBeGreaterThan(0);
    expect(rules.filter(([, , body]) => /(^|[;\s])visibility:\s*hidden/.test(body)).map(([, selector]) => selector.trim())).toEqual([]);
  });
});
