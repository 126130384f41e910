// The program's records as tests build them: every key present, as the program
// sends it, with the fields a case cares about laid over.

import type { ActivityView, EventView, PermissionRequest } from "../model/types";

export function makeEvent(id: string, kind: string, turn: string | null = null, more: Partial<EventView> = {}): EventView {
  return {
    id,
    kind,
    author: "ann",
    device: "d1",
    seq: 0,
    wallMs: 1000,
    text: null,
    detail: null,
    turn,
    block: null,
    context: null,
    reverted: false,
    withheld: false,
    dropped: false,
    data: null,
    ...more,
  };
}

export const makeActivity = (fields: Partial<ActivityView> = {}): ActivityView => ({
  state: "idle",
  detail: null,
  sinceMs: null,
  heardMs: null,
  log: null,
  tail: [],
  wakeMs: null,
  turn: null,
  agents: [],
  ...fields,
});

export const makeRequest = (fields: Partial<PermissionRequest> = {}): PermissionRequest => ({
  id: "r1",
  stream: "s1",
  turn: "t1",
  callId: "c1",
  title: "Edit src/app.ts",
  toolKind: "edit",
  options: [{ optionId: "ok", name: "Allow", kind: "allow_once" }],
  plan: null,
  ...fields,
});
