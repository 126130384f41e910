// @vitest-environment node
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";

import { cruise } from "dependency-cruiser";
import extractDepcruiseOptions from "dependency-cruiser/config-utl/extract-depcruise-options";
import extractTSConfig from "dependency-cruiser/config-utl/extract-ts-config";
import { afterAll, describe, expect, it } from "vitest";

// Tests run from the page's own folder, where the import rules are kept.
async function cyclesIn(folder: string): Promise<string[]> {
  const options = await extractDepcruiseOptions("./.dependency-cruiser.mjs");
  const { output } = await cruise([folder], options, undefined, { tsConfig: extractTSConfig("tsconfig.json") });
  if (typeof output === "string") throw new Error(output);
  return output.summary.violations.map((violation) => [violation.from, ...(violation.cycle ?? []).map((step) => step.name)].join(" → "));
}

describe("the page's imports", () => {
  const scratch = mkdtempSync(`${tmpdir()}/imports-`);
  afterAll(() => rmSync(scratch, { recursive: true, force: true }));

  it("form no cycle", async () => {
    expect(await cyclesIn("src")).toEqual([]);
  });

  // Types alone tie two modules together: the check must see imports that compiling drops.
  it("count a cycle of type-only imports", async () => {
    writeFileSync(`${scratch}/a.ts`, 'import type { B } from "./b";\nexport interface A { b: B }\n');
    writeFileSync(`${scratch}/b.ts`, 'import type { A } from "./a";\nexport interface B { a: A | null }\n');
    expect(await cyclesIn(scratch)).toEqual([expect.stringMatching(/\/a\.ts → .*\/b\.ts → .*\/a\.ts$/)]);
  });
});
