import { describe, expect, it } from "vitest";

import { stepLine } from "./StepRail";

describe("a step's line", () => {
  it.each([
    { kind: "turn", prompt: "a * b", line: "a * b" },
    { kind: "turn", prompt: "  use `make` for **all** of #12 > 3_000\nthen test", line: "use `make` for **all** of #12 > 3_000" },
    { kind: "commit", prompt: "Fix the **parser**\n\nbody", line: "Fix the parser" },
    { kind: "turn", prompt: null, line: "" },
  ] as const)("of a $kind reads $line", ({ kind, prompt, line }) => {
    expect(stepLine({ kind, prompt })).toBe(line);
  });
});
