import { execFileSync } from "node:child_process";

import { describe, expect, it } from "vitest";

import { COMMANDS, createDesktopBackend, LOCATED, type CommandMethod, type Transport } from "./desktop";
import { ERROR_KINDS } from "./errors";

// The program's side: its command table as the program itself prints it (CTest
// names the printing tool; see PageCommandContract in apps/desktop/CMakeLists.txt).
interface ProgramTable {
  commands: Record<string, { keys: string[]; required: string[] }>;
  kinds: string[];
}

function programTable(): ProgramTable {
  const tool = process.env.QUORVELL_COMMAND_TABLE;
  if (!tool) throw new Error("QUORVELL_COMMAND_TABLE names the program's quorvell_command_table; CTest runs this test with it");
  return JSON.parse(execFileSync(tool, { encoding: "utf8" })) as ProgramTable;
}

interface Sent {
  method: string;
  command: string;
  keys: string[];
}

// The page's side: every method of the desktop adapter called with a value for
// each of its arguments, and what reached the window shell. A method whose
// first argument is a location is called with each kind of location.
async function pageCalls(): Promise<Sent[]> {
  const sent: Sent[] = [];
  let method = "";
  const transport: Transport = {
    invoke: async (command, args) => {
      sent.push({ method, command, keys: Object.keys(args) });
      return null;
    },
    listen: () => () => undefined,
    pickFolder: async () => null,
  };
  const backend = createDesktopBackend(transport) as unknown as Record<string, unknown>;
  for (const [name, call] of Object.entries(backend)) {
    // The folder picker and the events are the window shell's own, not the program's commands.
    if (typeof call !== "function" || name === "subscribe" || name === "pickFolder") continue;
    const keys: readonly string[] = name in COMMANDS ? COMMANDS[name as CommandMethod][1] : ["first", "second"];
    const values = keys.map((key) => "value of " + key);
    for (const where of LOCATED.has(name) ? [{ stream: "s" }, { workspace: "/w" }] : [null]) {
      method = name;
      // The answer is not the point: the adapter may fail reading the stand-in's null.
      await Promise.resolve()
        .then(() => (call as (...values: unknown[]) => unknown)(...(where ? [where] : []), ...values))
        .catch(() => undefined);
    }
  }
  return sent;
}

describe("the page and the program", () => {
  const program = programTable();

  it("agree on every command the page calls and every key it sends", async () => {
    const calls = await pageCalls();
    const problems: string[] = [];
    for (const { method, command, keys } of calls) {
      const served = program.commands[command];
      if (!served) {
        problems.push(`${method} calls ${command}, which the program does not serve`);
        continue;
      }
      for (const key of keys) if (!served.keys.includes(key)) problems.push(`${method} sends ${key} to ${command}, which does not read it`);
      for (const key of served.required) if (!keys.includes(key)) problems.push(`${method} never sends ${key}, without which ${command} fails`);
    }
    expect(problems).toEqual([]);
    // None was passed over unseen.
    expect(Object.keys(COMMANDS).filter((method) => !calls.some((call) => call.method === method))).toEqual([]);
  });

  it("name the kinds of error the page tells apart alike", () => {
    expect(ERROR_KINDS.filter((kind) => !program.kinds.includes(kind))).toEqual([]);
  });
});
