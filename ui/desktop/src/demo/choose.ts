// Which backend the page runs on, decided once when it loads.

import type { Backend } from "../model/app";

export const GUIDE_STAGES = ["start", "turn", "review", "approved", "landing", "queued", "landed"] as const;
export type GuideStage = (typeof GUIDE_STAGES)[number];
export type GuidePerson = "rowan" | "ellis";

export interface GuideSetup {
  mode: "guide";
  person: GuidePerson;
  stage: GuideStage;
  signedOut: boolean;
  play: string | null;
}

// Every value of `demo` that names no mode built here gives plain mode.
export type DemoSetup = { mode: "plain" } | GuideSetup;

export function demoSetup(search: string): DemoSetup {
  const query = new URLSearchParams(search);
  if (query.get("demo") === "guide") {
    const stage = query.get("stage");
    return {
      mode: "guide",
      person: query.get("as") === "ellis" ? "ellis" : "rowan",
      stage: GUIDE_STAGES.find((known) => known === stage) ?? "turn",
      signedOut: query.get("signedout") === "1",
      play: query.get("play") || null,
    };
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
