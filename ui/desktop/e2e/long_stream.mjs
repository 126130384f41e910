// A long recorded stream, as the program would send it: turns of prompts,
// answers and tool runs over some weeks, with notes between them.

const DEVICE = "3f2a9c1e-6b7d-4e21-9a0f-2c5b8d7e4f10";

// A small generator of its own, so that every run records the same stream.
function randomFrom(seed) {
  let state = seed >>> 0;
  return () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
}

const hex64 = (n) => n.toString(16).padStart(64, "0");

const ANSWERS = [
  "Done. The parser now keeps the line numbers.",
  "I changed `read_header` so that it refuses a short buffer:\n\n```cpp\nif (bytes.size() < 8) return std::unexpected(Error::short_header());\n```",
  "The tests pass. Two of them needed new fixtures:\n\n- `empty_file`\n- `header_only`",
  "Looked at the build; nothing to change there.",
];

const TOOLS = [
  { kind: "read", title: "Read src/parser.cpp", input: { file_path: "src/parser.cpp" } },
  { kind: "execute", title: "Run the tests", input: { command: "ctest --output-on-failure", description: "Run the tests" } },
  { kind: "search", title: "Search for read_header", input: { pattern: "read_header" } },
  { kind: "edit", title: "Edit src/parser.cpp", input: { file_path: "src/parser.cpp", old_string: "return bytes;", new_string: "return checked(bytes);" } },
];

// `total` events in all; about ten to a turn.
export function longStream({ id, title, total, user = "you", startMs = Date.now() - 30 * 86_400_000 }) {
  const random = randomFrom(7);
  const events = [];
  let wallMs = startMs;
  const add = (fields) => {
    wallMs += 30_000 + Math.floor(random() * 240_000);
    events.push({
      id: hex64(events.length + 1),
      kind: fields.kind,
      author: user,
      device: DEVICE,
      seq: events.length + 1,
      wallMs,
      text: null,
      detail: null,
      turn: null,
      block: null,
      context: null,
      reverted: false,
      withheld: false,
      dropped: false,
      data: null,
      ...fields,
    });
  };

  add({ kind: "stream_meta", text: title });
  for (let n = 1; total - events.length >= 20; n++) {
    const turn = `turn-${n}`;
    add({ kind: "turn_start", text: "fake-acp-agent", detail: n === 1 ? "new session" : "resumed session", turn });
    add({ kind: "prompt", text: `Prompt ${n}: make the parser stricter, step ${n}`, turn });
    add({ kind: "agent_message", text: "Let me look at the code first.", turn, block: 0 });
    const calls = Math.floor(random() * 5);
    for (let c = 0; c < calls; c++) {
      const tool = TOOLS[Math.floor(random() * TOOLS.length)];
      const callId = `call-${n}-${c}`;
      const data = { callId, title: tool.title, kind: tool.kind, input: tool.input, toolName: null, parentCall: null };
      add({ kind: "tool_call", text: tool.title, detail: tool.kind, turn, data: { ...data, plan: null } });
      const output = tool.kind === "execute" ? "100% tests passed, 0 tests failed out of 42" : "(no output)";
      add({
        kind: "tool_result",
        text: "completed",
        detail: output,
        turn,
        data: { ...data, status: "completed", output, truncated: false, diffs: [] },
      });
    }
    add({ kind: "agent_message", text: ANSWERS[n % ANSWERS.length], turn, block: 1 });
    add({ kind: "turn_end", text: "end_turn", detail: `${150 * n} tokens`, turn, data: { skipped: [], error: null, stopReason: "end_turn" } });
    if (n % 25 === 0) add({ kind: "chat", text: `Checked in after turn ${n}.` });
  }
  while (events.length < total) add({ kind: "chat", text: "A note for the team." });
  return {
    id,
    title,
    project: null,
    repo: null,
    createdMs: startMs,
    updatedMs: wallMs,
    lastResultMs: wallMs,
    events,
  };
}
