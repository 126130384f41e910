// The scripted agent's program, driven through every command word by a
// client whose messages, and the agent's, are all checked against the
// ACP v1 schema. The subagent extension's updates are the only ones let through.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, test } from "node:test";

import { Connection } from "./connection.mjs";
import { Checker } from "./schema.mjs";

const program = process.env.QV_FAKE_AGENT;
if (!program) throw new Error("QV_FAKE_AGENT must name the scripted agent's program");

const folder = mkdtempSync(join(tmpdir(), "acp-schema-"));
after(() => rmSync(folder, { recursive: true, force: true }));

// A repository to clone, made with real git.
const origin = join(folder, "origin");
{
  const git = (...args) =>
    execFileSync("git", args, { cwd: folder, env: { ...process.env, GIT_CONFIG_NOSYSTEM: "1", HOME: folder } });
  git("init", "-q", "origin");
  writeFileSync(join(origin, "README.md"), "# Demo\n");
  git("-C", "origin", "add", "README.md");
  git("-C", "origin", "-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q", "-m", "one");
}

// git's ssh is a shell that only sleeps, so that a clone over "ssh" runs until
// it is cancelled without any host being asked.
const SLOW_GIT = { GIT_SSH_COMMAND: "sleep 30;:", GIT_SSH_VARIANT: "simple" };

// Serves the agent's requests as the desktop program would: files on disk, the first option offered.
async function answer(request) {
  const params = request.params;
  switch (request.method) {
    case "fs/read_text_file":
      return { content: readFileSync(params.path, "utf8") };
    case "fs/write_text_file":
      writeFileSync(params.path, params.content);
      return {};
    case "session/request_permission":
      return { outcome: { outcome: "selected", optionId: params.options[0].optionId } };
    default:
      throw { code: -32601, message: "not served" };
  }
}

function start(checker, env) {
  return new Connection(program, checker, answer, { ...SLOW_GIT, ...env });
}

async function initialize(connection, clientCapabilities) {
  const answered = await connection.request("initialize", {
    protocolVersion: 1,
    clientCapabilities,
    clientInfo: { name: "schema-check", version: "1.0.0" },
  });
  assert.ok(answered.result, JSON.stringify(answered));
}

async function newSession(connection, cwd = folder) {
  const answered = await connection.request("session/new", { cwd, mcpServers: [] });
  return answered.result.sessionId;
}

const text = (words) => ({ type: "text", text: words });
const image = { type: "image", mimeType: "image/png", data: "AAAA" };
const file = { type: "resource", resource: { uri: "file:///a.txt", mimeType: "text/plain", text: "say \"hi\"" } };
const blob = { type: "resource", resource: { uri: "file:///b.bin", blob: "AAAA" } };

function prompt(connection, session, words, before = []) {
  return connection.request("session/prompt", { sessionId: session, prompt: [...before, text(words)] });
}

async function stopReason(answered) {
  const message = await answered;
  return message?.result?.stopReason ?? JSON.stringify(message?.error ?? message);
}

// Turns that end by themselves: the prompt's words, the blocks before them, the stop reason.
const SELF_ENDING = [
  ["hello", [], "end_turn"],
  ["recall", [text("earlier context")], "end_turn"],
  ["whoami", [], "end_turn"],
  ["attachments", [file, image, blob], "end_turn"],
  ["no such command", [], "end_turn"],
  ["Say why this change was made", [], "end_turn"],
  ["The turns below, from a recorded stream of work", [], "end_turn"],
  ["You explain a code change\nHunk 1:\n+3\tx\n-7\ty", [], "end_turn"],
  ["Write a handoff summary", [], "end_turn"],
  ["Write one short line per item.\n[1] Fixed it", [], "end_turn"],
  ["write notes.md two\\nlines", [], "end_turn"],
  ["write missing/a.txt x", [], "end_turn"],
  ["read notes.md", [], "end_turn"],
  ["read absent.txt", [], "end_turn"],
  ["shell deep/er/s.txt it's", [], "end_turn"],
  ["background true", [], "end_turn"],
  ["descriptors", [], "end_turn"],
  [`clone ${origin} my copy`, [], "end_turn"],
  ["clone", [], "end_turn"],
  ["ask", [], "end_turn"],
  ["plan Step one\\nStep two", [], "end_turn"],
  ["task look around", [], "end_turn"],
  ["workflow", [], "end_turn"],
  ["workflow t7 audit r9 resume", [], "end_turn"],
  ["workflow t7 audit r9 idonly", [], "end_turn"],
  ["busy 0", [], "end_turn"],
  ["tool stream_info", [], "end_turn"],
  ["check_in Shall I go on?", [], "end_turn"],
  ["message", [], "end_turn"],
  ["message resume", [], "end_turn"],
  ["message ended", [], "end_turn"],
  ["message other", [], "end_turn"],
];

// Turns that wait: the prompt's words, the text the agent says once it waits,
// what the client then sends, the stop reason.
const steering = (session, blocks) => (c) => c.request("_session/steering", { sessionId: session, prompt: blocks });
const cancel = (session) => (c) => c.notify("session/cancel", { sessionId: session });
function waitingTurns(session) {
  return [
    ["wait", "waiting", [steering(session, [text("go"), image])], "end_turn"],
    ["wait", "waiting", [cancel(session)], "cancelled"],
    ["idle", "idling", [steering(session, [text("say hi")]), steering(session, [text("stop")]), cancel(session)], "cancelled"],
    ["idle sh true", "idling", [cancel(session)], "cancelled"],
    ["idle agent", "idling", [cancel(session)], "cancelled"],
    ["idle call Reading the docs", "idling", [cancel(session)], "cancelled"],
    ["busy 600000", null, [cancel(session)], "cancelled"],
    ["clone ssh://example.invalid/slow.git slow", null, [cancel(session)], "cancelled"],
  ];
}

async function everyCommand(clientCapabilities) {
  const checker = new Checker();
  const connection = start(checker);
  await initialize(connection, clientCapabilities);
  const cwd = mkdtempSync(join(folder, "work-"));
  const session = await newSession(connection, cwd);

  for (const change of [
    { configId: "model", value: "fake-smart" },
    { configId: "effort", value: "high" },
    { configId: "fast", type: "boolean", value: true },
  ]) {
    const answered = await connection.request("session/set_config_option", { sessionId: session, ...change });
    assert.ok(answered.result, JSON.stringify(answered));
  }

  for (const [words, before, expected] of SELF_ENDING) {
    assert.equal(await stopReason(prompt(connection, session, words, before)), expected, words);
  }
  const dropped = await prompt(connection, session, "dropped");
  assert.equal(dropped.error?.code, -32603);

  // The subagent finishes after its turn, on a thread of its own.
  const from = connection.notifications.length;
  assert.equal(await stopReason(prompt(connection, session, "agents 0 gauges.txt")), "end_turn");
  await connection.said("the agents are done", from);

  for (const [words, waiting, sent, expected] of waitingTurns(session)) {
    const from = connection.notifications.length;
    const answered = prompt(connection, session, words);
    if (waiting) await connection.said(waiting, from);
    for (const send of sent) await send(connection);
    assert.equal(await stopReason(answered), expected, words);
  }

  const steered = await connection.request("_session/steering", { sessionId: session, prompt: [text("later")] });
  assert.ok(steered.result, JSON.stringify(steered));
  const resumed = await connection.request("session/resume", { sessionId: session, cwd, mcpServers: [] });
  assert.ok(resumed.result, JSON.stringify(resumed));
  const forked = await connection.request("session/fork", {
    sessionId: session,
    cwd,
    mcpServers: [],
    _meta: { vodevirur: { air: { fork: { messageId: "m" } } } },
  });
  assert.ok(forked.result, JSON.stringify(forked));

  assert.deepEqual(await connection.close(), { code: 0, signal: null });
  assert.deepEqual(checker.problems, []);
}

test("every command speaks the schema to a client that serves file access", () =>
  everyCommand({ fs: { readTextFile: true, writeTextFile: true }, terminal: false }));

test("every command speaks the schema to a client without file access", () => everyCommand({}));

test("refusals are answers the schema knows", async () => {
  const checker = new Checker();
  const connection = start(checker);
  const early = await connection.request("session/new", { cwd: folder, mcpServers: [] });
  assert.ok(early.error, JSON.stringify(early));
  await initialize(connection, {});
  const unknown = await prompt(connection, "fake-session-0-0", "hello");
  assert.equal(unknown.error?.code, -32602);
  const load = await connection.request("session/load", { sessionId: "s", cwd: folder, mcpServers: [] });
  assert.equal(load.error?.code, -32601);
  const resume = await connection.request("session/resume", { sessionId: "nobody", cwd: folder });
  assert.ok(resume.error, JSON.stringify(resume));
  await connection.close();
  assert.deepEqual(checker.problems, []);
});

// Commands that end the conversation: each on an agent of its own.
test("commands that stop answering or stop serving speak the schema until then", async () => {
  const checker = new Checker();
  {
    const connection = start(checker);
    await initialize(connection, {});
    const session = await newSession(connection);
    const answered = prompt(connection, session, "hang");
    await connection.said("almost done");
    connection.notify("session/cancel", { sessionId: session });
    await connection.kill();
    assert.equal(await answered, null);
  }
  {
    const connection = start(checker);
    await initialize(connection, {});
    assert.equal(await prompt(connection, await newSession(connection), "crash"), null);
    assert.equal((await connection.exited).code, 1);
  }
  {
    const connection = start(checker);
    await initialize(connection, {});
    const session = await newSession(connection);
    const answered = prompt(connection, session, "idle deaf");
    await connection.said("idling");
    await connection.request("_session/steering", { sessionId: session, prompt: [text("x")] });
    connection.notify("session/cancel", { sessionId: session });
    assert.equal((await connection.close()).code, 1);
    assert.equal(await answered, null);
  }
  assert.deepEqual(checker.problems, []);
});
