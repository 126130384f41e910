import { describe, expect, it } from "vitest";

import { agentGroups, choiceGroups, contextRatio, planLimit, timeOfDay, windowName } from "./usage";
import type { RateLimit } from "./usage";

const limit = (fields: Partial<RateLimit>): RateLimit => ({ status: null, window: null, usedPercent: null, resetsAtMs: null, ...fields });

describe("the session bar's readings", () => {
  it("fills the context bar to the used share, at most full, empty without a size", () => {
    const cases: [number, number, number][] = [
      [50, 200, 0.25],
      [300, 200, 1],
      [10, 0, 0],
    ];
    for (const [contextUsed, contextSize, ratio] of cases) {
      expect(contextRatio({ contextUsed, contextSize, rateLimit: null })).toBe(ratio);
    }
  });

  it("names the rate limit's window, and any other as the plan's", () => {
    const cases: [string | null, string][] = [
      ["five_hour", "5-hour limit"],
      ["seven_day", "Weekly limit"],
      ["seven_day_opus", "Weekly Opus limit"],
      ["seven_day_sonnet", "Weekly Sonnet limit"],
      ["seven_day_overage_included", "Weekly limit"],
      ["overage", "Extra usage"],
      ["toString", "Plan limit"],
      ["monthly", "Plan limit"],
      [null, "Plan limit"],
    ];
    for (const [window, name] of cases) expect(windowName(window)).toBe(name);
  });

  it("says of the rate limit only what it has, and how serious it is", () => {
    const resets = Date.UTC(2026, 0, 2, 15, 4);
    const cases: [RateLimit, string, string][] = [
      [
        limit({ window: "seven_day", status: "rejected", usedPercent: 100, resetsAtMs: resets }),
        ["Weekly limit", "100% used", "reached", "resets " + timeOfDay(resets)].join(" · "),
        "danger",
      ],
      [limit({ window: "five_hour", status: "allowed_warning", usedPercent: 81.6 }), "5-hour limit · 82% used", "warning"],
      [limit({ status: "allowed" }), "Plan limit", "plain"],
    ];
    for (const [given, text, tone] of cases) expect(planLimit(given)).toEqual({ text, tone });
  });

  it("lists the agents built in first without a heading, then the registry's, then the user's own", () => {
    const agent = (id: string, source: string) => ({ id, name: id, source, available: true, note: null });
    const groups = agentGroups([agent("mine", "own"), agent("claude", "built-in"), agent("codex", "built-in")]);
    expect(groups.map((group) => [group.heading, group.agents.map((a) => a.id)])).toEqual([
      [null, ["claude", "codex"]],
      ["Your own", ["mine"]],
    ]);
  });

  it("groups a setting's choices where they first appear and leaves ungrouped ones alone", () => {
    const choice = (value: string, group: string | null) => ({ value, name: value, description: null, group });
    const groups = choiceGroups([choice("a", null), choice("b", "g"), choice("c", null), choice("d", "g")]);
    expect(groups.map((entry) => [entry.group, entry.choices.map((c) => c.value)])).toEqual([
      [null, ["a"]],
      ["g", ["b", "d"]],
      [null, ["c"]],
    ]);
  });
});
