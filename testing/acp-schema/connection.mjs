// A client of the scripted agent's program over its standard input and output,
// one JSON value per line, that has every message of both sides checked.

import { spawn } from "node:child_process";
import { createInterface } from "node:readline";

// Long enough for a slow machine; only a hanging agent meets it.
const SAFETY_NET_MS = 20000;

export class Connection {
  // `answer(request)` gives the result of a request of the agent, or throws
  // { code, message } to answer it with an error.
  constructor(program, checker, answer, env = {}) {
    this.checker = checker;
    this.answer = answer;
    this.nextId = 1;
    this.pending = new Map();
    this.notifications = [];
    this.listeners = new Set();
    this.child = spawn(program, [], { stdio: ["pipe", "pipe", "inherit"], env: { ...process.env, ...env } });
    this.exited = new Promise((resolve) =>
      this.child.on("close", (code, signal) => {
        for (const settle of this.pending.values()) settle(null);
        resolve({ code, signal });
      }),
    );
    createInterface({ input: this.child.stdout }).on("line", (line) => this.receive(line));
    this.child.stdin.on("error", () => {});  // an agent that has gone: its exit tells
  }

  receive(line) {
    let message;
    try {
      message = JSON.parse(line);
    } catch {
      this.checker.problems.push(`agent sent a line that is no JSON: ${line}`);
      return;
    }
    this.checker.check("agent", message);
    if (typeof message.method === "string" && "id" in message) {
      this.serve(message);
    } else if (typeof message.method === "string") {
      this.notifications.push(message);
      for (const listener of this.listeners) listener();
    } else {
      this.pending.get(JSON.stringify(message.id))?.(message);
    }
  }

  async serve(request) {
    let reply;
    try {
      reply = { jsonrpc: "2.0", id: request.id, result: await this.answer(request) };
    } catch (error) {
      const code = Number.isInteger(error.code) ? error.code : -32603;
      reply = { jsonrpc: "2.0", id: request.id, error: { code, message: String(error.message) } };
    }
    this.send(reply);
  }

  send(message) {
    this.checker.check("client", message);
    this.child.stdin.write(JSON.stringify(message) + "\n");
  }

  notify(method, params) {
    this.send({ jsonrpc: "2.0", method, params });
  }

  // The whole answer message, with its "result" or its "error"; null when the agent exited first.
  request(method, params) {
    const id = this.nextId++;
    const answered = new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no answer to ${method}`)), SAFETY_NET_MS);
      this.pending.set(JSON.stringify(id), (message) => {
        clearTimeout(timer);
        this.pending.delete(JSON.stringify(id));
        resolve(message);
      });
    });
    this.send({ jsonrpc: "2.0", id, method, params });
    return answered;
  }

  // Resolves with the first notification since `from` (an index into the
  // notifications) that `wanted` accepts.
  until(wanted, from = 0) {
    return new Promise((resolve, reject) => {
      const look = () => {
        const found = this.notifications.slice(from).find(wanted);
        if (!found) return false;
        this.listeners.delete(look);
        clearTimeout(timer);
        resolve(found);
        return true;
      };
      const timer = setTimeout(() => {
        this.listeners.delete(look);
        reject(new Error("the awaited notification did not come"));
      }, SAFETY_NET_MS);
      this.listeners.add(look);
      look();
    });
  }

  said(text, from = 0) {
    return this.until((n) => n.params?.update?.sessionUpdate === "agent_message_chunk" && n.params.update.content?.text === text, from);
  }

  close() {
    this.child.stdin.end();
    return this.exited;
  }

  kill() {
    this.child.kill("SIGKILL");
    return this.exited;
  }
}
