// Which backend the page runs on, decided once when it loads.

import type { Backend } from "../model/app";

// Only plain mode is built; every other value of `demo` gives it too.
export interface DemoSetup {
  mode: "plain";
}

export function demoSetup(_search: string): DemoSetup {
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
