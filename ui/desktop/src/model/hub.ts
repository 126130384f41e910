// Hands every page message to every controller's handler map, in a fixed order,
// through one subscription per backend however often the page mounts it.

import { useEffect, useRef } from "react";

import type { MessageHandler, PageMessage } from "../backend/desktop";

export type HandlerMap = {
  [T in PageMessage["type"]]?: (message: Extract<PageMessage, { type: T }>) => void;
};

export interface Subscribable {
  subscribe(handler: MessageHandler): () => void;
}

export class EventHub {
  private users = 0;
  private unsubscribe?: () => void;
  private maps: readonly HandlerMap[] = [];

  constructor(private readonly backend: Subscribable) {}

  setMaps(maps: readonly HandlerMap[]): void {
    this.maps = maps;
  }

  // Each start needs its own stop; the subscription lives while any start is unstopped.
  start(): () => void {
    if (this.users++ === 0) this.unsubscribe = this.backend.subscribe((message) => this.dispatch(message));
    let stopped = false;
    return () => {
      if (stopped) return;
      stopped = true;
      if (--this.users === 0) {
        this.unsubscribe?.();
        this.unsubscribe = undefined;
      }
    };
  }

  dispatch(message: PageMessage): void {
    for (const map of this.maps) {
      const handler = map[message.type] as ((m: PageMessage) => void) | undefined;
      if (!handler) continue;
      // One controller's fault must not keep the message from the others.
      try {
        handler(message);
      } catch (error) {
        console.error(error);
      }
    }
  }
}

const hubs = new WeakMap<Subscribable, EventHub>();

export function hubFor(backend: Subscribable): EventHub {
  let hub = hubs.get(backend);
  if (!hub) hubs.set(backend, (hub = new EventHub(backend)));
  return hub;
}

// The maps may be rebuilt on every render; the subscription stays.
export function useEventHub(backend: Subscribable, maps: readonly HandlerMap[]): void {
  const hub = hubFor(backend);
  const latest = useRef(maps);
  latest.current = maps;
  hub.setMaps(maps);
  useEffect(() => {
    hub.setMaps(latest.current);
    return hub.start();
  }, [hub]);
}
