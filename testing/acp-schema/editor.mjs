// An editor as another program would be one: the official ACP SDK as the
// client side, driving an agent program over its standard input and output.
//
//   node editor.mjs [--cwd DIR] [--session-cwd DIR] [--mcp JSON] [--quiet] [--prompt TEXT]... -- PROGRAM [ARGS...]
//
// It starts PROGRAM in DIR (default: here), introduces itself as "Test Editor",
// serves the agent's file reads and writes on disk and allows what it asks
// permission for, opens a session in DIR (or the --session-cwd given) with the MCP servers of --mcp (a JSON
// array) and sends each --prompt in turn. Then it reads its standard input, one
// command a line: "prompt TEXT", "cancel" (the prompt under way), or "close"
// (as the end of its input does: the agent's input is closed and its exit
// awaited). What it gets it prints as one JSON value a line:
//
//   {"event":"initialize","result"|"error"}       {"event":"session","result"|"error"}
//   {"event":"update","update":U}                 (not with --quiet)
//   {"event":"request","method":M,"params":P}      the agent's requests, as served
//   {"event":"answer","text":T,"ms":D,"result"|"error"}  a prompt's end, T its message chunks joined,
//                                                  D the milliseconds from its sending to its answer
//   {"event":"exit","code":C,"signal":S,"stderr":E} the program's end and what it wrote on standard error

import { spawn } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { createInterface } from "node:readline";
import { Readable, Writable } from "node:stream";

import { client, methods, ndJsonStream } from "@agentclientprotocol/sdk";

const options = { cwd: process.cwd(), sessionCwd: null, mcp: [], quiet: false, prompts: [] };
const args = process.argv.slice(2);
while (args.length && args[0] !== "--") {
  const word = args.shift();
  if (word === "--cwd") options.cwd = args.shift();
  else if (word === "--session-cwd") options.sessionCwd = args.shift();
  else if (word === "--mcp") options.mcp = JSON.parse(args.shift());
  else if (word === "--quiet") options.quiet = true;
  else if (word === "--prompt") options.prompts.push(args.shift());
  else throw new Error(`editor: unknown option ${word}`);
}
args.shift();
if (!args.length) throw new Error("editor: no program after --");

const print = (value) => process.stdout.write(JSON.stringify(value) + "\n");

// A request's outcome as the editor saw it: the result, or the error unchanged.
function failure(error) {
  return { code: error?.code, message: error?.message ?? String(error), data: error?.data };
}

const agent = spawn(args[0], args.slice(1), { cwd: options.cwd, stdio: ["pipe", "pipe", "pipe"] });
let stderr = "";
agent.stderr.on("data", (chunk) => (stderr += chunk));
agent.stdin.on("error", () => {});  // an agent that has gone: its exit tells
const exited = new Promise((resolve) =>
  agent.on("close", (code, signal) => resolve({ code, signal })),
);
let spawnFailure = null;
agent.on("error", (error) => (spawnFailure = error.message));

let said = "";
const app = client({ name: "Test Editor" })
  .onNotification(methods.client.session.update, async ({ params }) => {
    const update = params.update;
    if (update.sessionUpdate === "agent_message_chunk" && update.content?.type === "text") said += update.content.text;
    if (!options.quiet) print({ event: "update", update });
  })
  .onRequest(methods.client.fs.readTextFile, async ({ params }) => {
    print({ event: "request", method: "fs/read_text_file", params });
    return { content: readFileSync(params.path, "utf8") };
  })
  .onRequest(methods.client.fs.writeTextFile, async ({ params }) => {
    print({ event: "request", method: "fs/write_text_file", params });
    writeFileSync(params.path, params.content);
    return {};
  })
  .onRequest(methods.client.session.requestPermission, async ({ params }) => {
    print({ event: "request", method: "session/request_permission", params });
    const allow = params.options.find((option) => option.kind?.startsWith("allow")) ?? params.options[0];
    return { outcome: { outcome: "selected", optionId: allow.optionId } };
  });

const stream = ndJsonStream(Writable.toWeb(agent.stdin), Readable.toWeb(agent.stdout));

async function run(context) {
  try {
    const result = await context.request(methods.agent.initialize, {
      protocolVersion: 1,
      clientCapabilities: { fs: { readTextFile: true, writeTextFile: true } },
      clientInfo: { name: "Test Editor", version: "1.0.0" },
    });
    print({ event: "initialize", result });
  } catch (error) {
    print({ event: "initialize", error: failure(error) });
    return;
  }
  let session = null;
  try {
    const result = await context.request(methods.agent.session.new, { cwd: options.sessionCwd ?? options.cwd, mcpServers: options.mcp });
    session = result.sessionId;
    print({ event: "session", result });
  } catch (error) {
    print({ event: "session", error: failure(error) });
  }

  const prompt = async (text) => {
    if (!session) return;
    said = "";
    const sent = performance.now();
    const ms = () => performance.now() - sent;
    try {
      const result = await context.request(methods.agent.session.prompt, {
        sessionId: session,
        prompt: [{ type: "text", text }],
      });
      print({ event: "answer", text: said, ms: ms(), result });
    } catch (error) {
      print({ event: "answer", text: said, ms: ms(), error: failure(error) });
    }
  };
  for (const text of options.prompts) await prompt(text);

  // Commands are taken in order, but a cancel reaches the agent while its prompt runs.
  let running = Promise.resolve();
  for await (const line of createInterface({ input: process.stdin })) {
    if (line === "close") break;
    if (line === "cancel") {
      if (session) context.notify(methods.agent.session.cancel, { sessionId: session });
    } else if (line.startsWith("prompt ")) {
      running = running.then(() => prompt(line.slice("prompt ".length)));
    }
  }
  await running;
}

const connection = app.connect(stream);
await Promise.race([run(connection.agent), exited]);
agent.stdin.end();
const { code, signal } = await exited;
connection.close();
// Once all of it is written: a long answer may still wait in the pipe, which an exit would cut.
process.stdout.write(JSON.stringify({ event: "exit", code, signal, stderr, ...(spawnFailure ? { spawn: spawnFailure } : {}) }) + "\n", () =>
  process.exit(0),
);
