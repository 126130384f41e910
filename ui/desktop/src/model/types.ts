// The records the program sends to the page, as the page reads them.

import type { StreamEvent } from "../stream/turns";

export interface WaitView {
  kind: string;
  count: number;
  detail: string | null;
}

export interface StreamSummary {
  id: string;
  title: string;
  project: string | null;
  repo: string | null;
  eventCount: number;
  updatedMs: number;
  own: boolean;
  branch: string | null;
  target: string | null;
  landed: boolean;
  landWhenReady: boolean;
  branchGone: boolean;
  hidden: boolean;
  review: string | null;
  checkout: string | null;
  lastResultMs: number | null;
  lastPeerMs: number | null;
  createdMs: number;
  continues: string | null;
  steps: string[];
  earlier: boolean;
  unlinked: string[];
  waits: WaitView[];
}

export interface WorkspaceView {
  path: string;
  lastUsedMs: number;
  exists: boolean;
}

export interface ProjectView {
  id: string;
  name: string;
  remote: string | null;
  streams: number;
  workspaces: WorkspaceView[];
}

export type { BranchView } from "../git/types";

// Where a new checkout of a project would go, and the address it is cloned from.
export interface CheckoutPlace {
  suggested: string;
  projectsDir: string;
  remote: string | null;
}

// Which stream the checkout's branch belongs to.
export interface WorkspaceState {
  workspace: string;
  branch: string | null;
  target: string | null;
  stream: string | null;
  branchTaken?: boolean;
  digest?: string;
  // Why changes made in the checkout outside the program are seen late; null where they are not.
  seenLate?: string | null;
}

// One shown event, as `stream_events` and `stream_page` send it.
export interface EventView extends StreamEvent {
  author: string;
  device: string;
  seq: number;
  block: number | null;
  context: string | null;
  withheld: boolean;
  dropped: boolean;
}

export interface EarlierSummary {
  kind: string;
  wallMs: number;
  text?: string;
  detail?: string;
  turn?: string;
  data?: Record<string, unknown>;
  reverted?: boolean;
  withheld?: boolean;
}

export interface StreamPage {
  events: EventView[];
  earlier: EarlierSummary[] | null;
  earlierKey: string;
  from: number;
  total: number;
}

export interface PageQuery {
  since: string | null;
  turn: string | null;
  earlier: number;
  count: number | null;
  known: string | null;
}

export type ActivityState = "idle" | "working" | "tool" | "background" | "armed";

export interface ActivityView {
  state: ActivityState;
  detail: string | null;
  sinceMs: number | null;
  heardMs: number | null;
  log: string | null;
  tail: string[];
  wakeMs: number | null;
  turn: string | null;
  agents: unknown[];
}

export interface PermissionOption {
  optionId: string;
  name: string;
  kind: string;
}

export interface PermissionRequest {
  id: string;
  stream: string;
  turn: string;
  callId: string;
  title: string;
  toolKind: string | null;
  options: PermissionOption[];
  plan: string | null;
}

export interface TurnOutcome {
  stream: string;
  turn: string;
  stopReason: string | null;
  error: string | null;
  changedFiles: number;
  skipped: string[];
  // Of a turn that ended before it was recorded: the prompt sent, and the agent that was to take it.
  prompt?: string;
  agent?: string;
}

export interface AgentDelta {
  stream: string;
  turn: string;
  block: number;
  kind: "message" | "thought";
  text: string;
}

// One piece of agent text not yet recorded.
export interface LiveBlock {
  turn: string;
  block: number;
  kind: "message" | "thought";
  text: string;
}

export interface AgentChoice {
  id: string;
  name: string;
  source: string;
  available: boolean;
  note: string | null;
}

export interface SessionView {
  stream: string;
  session: string;
  agent: string | null;
  config: unknown[];
  usage: unknown;
  acceptsImages: boolean;
  acceptsFiles: boolean;
  started: boolean;
  agentId: string;
  agents: AgentChoice[];
}

export interface AttachmentInput {
  name: string;
  mime: string | null;
  data: string;
}

export type FollowUp = "steered" | "queued" | "started";

export interface SyncStatus {
  state: "local" | "online" | "offline" | "signedOut" | string;
  server?: string | null;
  streams?: number;
  error?: string | null;
}

export interface Account {
  id: string;
  handle: string;
  [key: string]: unknown;
}

// A stream on the team server, as `remote_streams` lists it.
export interface RemoteStream {
  id: string;
  owner: string;
  ownerHandle?: string | null;
  project: string | null;
  title: string;
  review: string | null;
  landed: boolean;
  hidden: boolean;
  visibility: string | null;
  members: string[];
  updatedMs: number;
}

// What removing a stream touches, as `stream_removal` and `remove_stream` answer.
export interface RemovalView {
  stream: string;
  onServer: boolean;
  shared: boolean;
  unsynced: number;
  withheld: number;
  branchGone: boolean;
}

// One secret that sharing a stream would send, as `share_preview` answers: the
// event that holds it, the event's kind, what kind of secret and its preview.
export interface ShareFinding {
  event: string;
  kind: string;
  what: string;
  sample: string;
}

// Where a teammate's stream's project comes from and where it would go here.
export interface ProjectSource {
  name: string;
  remote: string | null;
  suggested: string;
  projectsDir?: string;
  branch: string | null;
  hasCheckout?: boolean;
}

// A checkout got for a stream: its top folder and the branch it is on.
export interface GotProject {
  root: string;
  branch: string | null;
}
