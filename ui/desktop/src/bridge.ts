// The page's line to the program: commands go out as JSON text through the
// window's message handler and come back as JSON text, or as {bytes} for a
// command that answers bytes; events come in by name.

import { CommandError, kindOf } from "./backend/errors";

// A failure the page tells apart carries its kind beside its text.
type Reply<T> = { ok: T } | { error: string; kind?: string };
type Listener = (payload: unknown) => void;

interface Bridge {
  // Events in the order the program sent them, as one JSON text of [name, payload, name, payload, ...].
  receive_all(events: string): void;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { quorvell?: { postMessage(message: string): Promise<unknown> } } };
    __quorvell?: Bridge;
  }
}

const listeners = new Map<string, Set<Listener>>();

window.__quorvell = {
  receive_all(events) {
    const flat = JSON.parse(events) as unknown[];
    for (let at = 0; at + 1 < flat.length; at += 2) {
      for (const listener of listeners.get(flat[at] as string) ?? []) listener(flat[at + 1]);
    }
  },
};

export function insideProgram(): boolean {
  return Boolean(window.webkit?.messageHandlers?.quorvell);
}

function bytesOf(characters: string): Uint8Array {
  const bytes = new Uint8Array(characters.length);
  for (let at = 0; at < characters.length; at++) bytes[at] = characters.charCodeAt(at);
  return bytes;
}

export async function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const handler = window.webkit?.messageHandlers?.quorvell;
  if (!handler) throw new Error("this page runs outside Quorvell");
  const answer = await handler.postMessage(JSON.stringify({ command, args }));
  // A command that answers bytes sends {bytes}, one character per byte; errors still come as JSON text.
  if (typeof answer === "object" && answer !== null) return bytesOf((answer as { bytes: string }).bytes) as T;
  const reply = JSON.parse(String(answer)) as Reply<T>;
  if ("error" in reply) throw new CommandError(reply.error, kindOf(reply.kind));
  return reply.ok;
}

// Starts hearing one event; the answer stops it again.
export function listen(event: string, listener: Listener): () => void {
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  set.add(listener);
  return () => {
    set.delete(listener);
  };
}
