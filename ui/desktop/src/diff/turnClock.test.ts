import { describe, expect, it } from "vitest";

import { step } from "./fixtures";
import { stepTitle } from "./StepRail";
import { crowdedMinutes } from "./turnClock";

const at = (minute: number, second: number) => new Date(2026, 0, 1, 9, minute, second).getTime();

describe("the steps' titles", () => {
  // The day goes before the time on another day than today.
  it.each<[string, number[], number, string]>([
    ["alone in its minute", [at(0, 10), at(5, 0)], at(0, 10), " 09:00"],
    ["sharing its minute with another turn", [at(0, 10), at(0, 40)], at(0, 40), " 09:00:40"],
    ["sharing its minute with a hand edit", [at(0, 10), at(0, 40)], at(0, 10), " 09:00:10"],
    ["known twice at the same second, from its step and its start", [at(0, 10), at(0, 10)], at(0, 10), " 09:00"],
  ])("names a turn %s", (_, times, atMs, time) => {
    const title = stepTitle(step("t", [], { atMs }), crowdedMinutes(times));
    expect(title).toMatch(new RegExp("^Turn at .*" + time + "$"));
  });
});
