import { describe, expect, it } from "vitest";

import { isSignInProblem, joinCommandLine, parseEnvironment, splitCommandLine } from "./commandLine";

describe("the own-agent form's texts", () => {
  it.each([
    ["", []],
    ['--flag "two words" x\'y z\'', ["--flag", "two words", "xy z"]],
    ['a"b c"d', ["ab cd"]],
    ['"say \\"hi\\" \\\\ \\n"', ['say "hi" \\ \\n']],
    ["\t one \t\ttwo ", ["one", "two"]],
    ["''", [""]],
  ])("splits %j into words", (text, words) => {
    expect(splitCommandLine(text)).toEqual(words);
  });

  it("refuses a quote that is not closed", () => {
    expect(() => splitCommandLine('say "hi')).toThrow("A quote is not closed.");
  });

  it("writes words back so that they split the same", () => {
    const words = ["--model", "", "two words", 'a"b', "it's", "plain"];
    expect(joinCommandLine(words)).toBe('--model "" "two words" "a\\"b" "it\'s" plain');
    expect(splitCommandLine(joinCommandLine(words))).toEqual(words);
  });

  it("reads NAME=value lines", () => {
    expect(parseEnvironment(" A=1=2 \n\n# a note\nB = x \nA=3")).toEqual({ A: "3", B: " x" });
    expect(() => parseEnvironment("=1")).toThrow("“=1” is not NAME=value.");
    expect(() => parseEnvironment("JUST_A_NAME")).toThrow("“JUST_A_NAME” is not NAME=value.");
  });
});

describe("isSignInProblem", () => {
  it.each([
    ["Error: Not logged in · Please run /login", true],
    ["agent rejected session/prompt (-32000): Authentication required", true],
    ["Invalid API key · Fix external API key", true],
    ["invalid x-api-key", true],
    ['{"type":"authentication_error"}', true],
    ["OAuth token has expired", true],
    ["LOGIN REQUIRED", true],
    ["the agent needs you to sign in: ChatGPT (Use your ChatGPT login)", true],
    ["please run login", false],
    ["the agent exited; last output:\nsegfault", false],
  ])("%j is a sign-in problem: %s", (text, expected) => {
    expect(isSignInProblem(text)).toBe(expected);
  });
});
