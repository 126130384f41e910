// Which backend the page runs on, decided once when it loads.

import type { Backend } from "../model/app";

// Team mode: the sample team's day, with the large data sets, busy agents and
// the measure of what each method carries when asked for.
export interface TeamSetup {
  mode: "team";
  big: boolean;
  // How many streams the busy agents work on; null for none.
  busy: number | null;
  // The stream they take first.
  open: string | null;
  measure: boolean;
}

// Every value of `demo` but the built modes gives plain mode.
export type DemoSetup = { mode: "plain" } | TeamSetup;

// A whole number above 0, else null.
const countOf = (value: string | null) => (value !== null && /^\d+$/.test(value) && Number(value) > 0 ? Number(value) : null);

export function demoSetup(search: string): DemoSetup {
  const query = new URLSearchParams(search);
  if (query.get("demo") === "team") {
    const busy = countOf(query.get("busy"));
    return { mode: "team", big: query.get("size") === "big", busy, open: query.get("open"), measure: busy !== null || query.get("ipc") === "1" };
  }
  return { mode: "plain" };
}

export interface BackendChoice {
  // Whether the window shell's page interface is present.
  inside: boolean;
  search: string;
  desktop: () => Promise<Backend>;
  demo: (setup: DemoSetup) => Backend | Promise<Backend>;
}

// Inside the desktop window nothing in the address can turn the page to sample data.
export function chooseBackend({ inside, search, desktop, demo }: BackendChoice): Promise<Backend> {
  if (inside) return desktop();
  return Promise.resolve(demo(demoSetup(search)));
}
