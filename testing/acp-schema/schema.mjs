// Checks agent-protocol messages against the ACP v1 JSON schema that the
// official SDK package ships: the envelope for the side that sent a message,
// then the params or result of its method.

import { readFileSync } from "node:fs";
import Ajv2020 from "ajv/dist/2020.js";

function schemaFile(name) {
  const url = new URL(`./node_modules/@agentclientprotocol/sdk/schema/v1/${name}`, import.meta.url);
  return JSON.parse(readFileSync(url, "utf8"));
}

// The stable schema comes first; the unstable one only adds the methods that
// the stable one lacks (session/fork, which the agent offers).
const stable = schemaFile("schema.json");
const unstable = schemaFile("schema.unstable.json");

const INTEGER_RANGES = {
  int32: [-(2 ** 31), 2 ** 31 - 1],
  uint16: [0, 2 ** 16 - 1],
  uint32: [0, 2 ** 32 - 1],
  int64: [-(2n ** 63n), 2n ** 63n - 1n],
  uint64: [0, 2n ** 64n - 1n],
};

function makeAjv() {
  const ajv = new Ajv2020({ strict: false, allErrors: true, discriminator: true });
  for (const [format, [low, high]] of Object.entries(INTEGER_RANGES)) {
    ajv.addFormat(format, {
      type: "number",
      validate: (n) => Number.isInteger(n) && BigInt(n) >= BigInt(low) && BigInt(n) <= BigInt(high),
    });
  }
  ajv.addFormat("double", { type: "number", validate: Number.isFinite });
  ajv.addFormat("uri", { type: "string", validate: (text) => URL.canParse(text) });
  return ajv;
}

// Which side handles a method, and the definitions of its params and result.
function methodsOf(schema, id) {
  const methods = { agent: new Map(), client: new Map() };
  for (const [name, definition] of Object.entries(schema.$defs)) {
    const method = definition["x-method"];
    const side = methods[definition["x-side"]];
    if (!method || !side) continue;
    const entry = side.get(method) ?? {};
    const ref = `${id}#/$defs/${name}`;
    if (name.endsWith("Request") || name.endsWith("Notification")) entry.params = ref;
    if (name.endsWith("Response")) entry.result = ref;
    side.set(method, entry);
  }
  return methods;
}

// The subagent extension's session updates, which the schema does not know:
// recognised by their "sessionUpdate" kind.
export const SUBAGENT_EXTENSION_UPDATES = new Set(["subagent_spawned", "subagent_state_update"]);

export function isSubagentExtension(message) {
  return message.method === "session/update" && SUBAGENT_EXTENSION_UPDATES.has(message.params?.update?.sessionUpdate);
}

// The agent's requests that the client must have offered in "initialize", by
// the client capability that offers them.
const OFFERED_BY = {
  "fs/read_text_file": (capabilities) => capabilities?.fs?.readTextFile === true,
  "fs/write_text_file": (capabilities) => capabilities?.fs?.writeTextFile === true,
};
const TERMINAL = (capabilities) => capabilities?.terminal === true;

function offered(capabilities, method) {
  const test = OFFERED_BY[method] ?? (method.startsWith("terminal/") ? TERMINAL : null);
  return !test || test(capabilities);
}

export class Checker {
  constructor() {
    this.ajv = makeAjv();
    this.ajv.addSchema(stable, "stable");
    this.ajv.addSchema(unstable, "unstable");
    this.stableMethods = methodsOf(stable, "stable");
    this.unstableMethods = methodsOf(unstable, "unstable");
    this.envelope = {
      agent: this.ajv.compile({ $ref: "stable#/anyOf/0" }),
      client: this.ajv.compile({ $ref: "stable#/anyOf/1" }),
    };
    this.compiled = new Map();
    // The method of each request still waiting for its answer, by the side that sent it.
    this.waiting = { agent: new Map(), client: new Map() };
    this.problems = [];
    this.clientCapabilities = undefined;  // as the client's "initialize" gave them
  }

  validator(ref) {
    if (!this.compiled.has(ref)) this.compiled.set(ref, this.ajv.compile({ $ref: ref }));
    return this.compiled.get(ref);
  }

  // The definitions of `method` when the side `handler` handles it; none for an extension method.
  definitions(handler, method) {
    if (method.startsWith("_")) return null;
    return this.stableMethods[handler].get(method) ?? this.unstableMethods[handler].get(method);
  }

  complain(from, message, what) {
    this.problems.push(`${from} sent ${JSON.stringify(message)}: ${what}`);
  }

  against(from, message, ref, value, what) {
    const validate = this.validator(ref);
    if (!validate(value)) this.complain(from, message, `${what} ${this.ajv.errorsText(validate.errors)}`);
  }

  // Notes every problem of one message that `from` ("agent" or "client") sent.
  check(from, message) {
    const other = from === "agent" ? "client" : "agent";
    if (!this.envelope[from](message)) {
      this.complain(from, message, `envelope: ${this.ajv.errorsText(this.envelope[from].errors)}`);
      return;
    }
    if (typeof message.method === "string") {
      if ("id" in message) this.waiting[from].set(JSON.stringify(message.id), message.method);
      if (from === "client" && message.method === "initialize") this.clientCapabilities = message.params?.clientCapabilities;
      if (from === "agent" && !offered(this.clientCapabilities, message.method)) {
        this.complain(from, message, `the client did not offer ${message.method} in its capabilities`);
      }
      if (isSubagentExtension(message)) return;
      const definitions = this.definitions(other, message.method);
      if (definitions === null) return;
      if (!definitions?.params) {
        this.complain(from, message, `method ${message.method} is not one the ${other} handles`);
        return;
      }
      this.against(from, message, definitions.params, message.params, "params:");
      return;
    }
    const key = JSON.stringify(message.id);
    const method = this.waiting[other].get(key);
    if (method === undefined) {
      this.complain(from, message, "an answer to no request");
      return;
    }
    this.waiting[other].delete(key);
    if ("error" in message) return;  // the envelope checked the error object
    const definitions = this.definitions(from, method);
    if (definitions === null) return;
    this.against(from, message, definitions.result, message.result, `result of ${method}:`);
  }
}
