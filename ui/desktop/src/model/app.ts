// The application model's shape: one object of controllers that the root view
// builds once from the backend and hands to every view. Each controller's shape
// is here, for the hooks and the views alike; each is built by a hook in its own
// file, and `useAppModel` (model/useAppModel.ts) composes them in this order,
// passing each the pieces of the others it needs.

import type { ReactNode } from "react";

import type { Backend } from "../backend/desktop";
import type { BranchCommitsView, LastCommitView, StatusView, SubmoduleBranchView } from "../git/types";
import type { GitActs, GitChange as ActChange, GitDone, NoticeText } from "../git/acts";
import type { ChangesTarget, ScopeId } from "./changes";
import type { HandlerMap } from "./hub";
import type { Update } from "./pacing";
import type {
  Account,
  ActivityView,
  AttachmentInput,
  CheckoutPlace,
  EventView,
  LiveBlock,
  PermissionRequest,
  ProjectView,
  RemoteStream,
  SessionView,
  ShareFinding,
  StreamSummary,
  SyncStatus,
  WorkspaceState,
} from "./types";

// The backend's shape lives with the backend; hooks and views take it from here.
export type { Backend };

export type BatchUpdate = (update: Update) => void;

export interface Errors {
  error: string | null;
  setError(error: string | null): void;
  // Clears the error, runs the task; on failure shows its text. Resolves to whether it worked.
  guard(task: () => unknown): Promise<boolean>;
}

export type Tab = "stream" | "git" | "history" | "architecture";

export interface Nav {
  streams: StreamSummary[];
  projects: ProjectView[];
  projectsKnown: boolean;
  project: string | null;
  workspace: string | null;
  selected: string | null;
  tab: Tab;
  browsing: boolean;
  guideOpen: boolean;
  wsState: WorkspaceState | null;
  refreshStreams(): Promise<boolean>;
  adoptWorkspace(state: WorkspaceState | null, force: boolean): void;
  storeWorkspace(state: WorkspaceState): void;
  leaveStream(except?: string | null): Promise<void>;
  openStream(id: string): void;
  showStream(id: string): void;
  pickProject(id: string): void;
  forgetWorkspaces(paths: string[]): Promise<boolean>;
  forgetProject(id: string): Promise<boolean>;
  setProject(id: string | null): void;
  setWorkspace(path: string | null): void;
  setSelected(id: string | null): void;
  setTab(tab: Tab): void;
  setBrowsing(on: boolean): void;
  setGuideOpen(on: boolean): void;
  on: HandlerMap;
}

export interface Activity {
  activity: Record<string, ActivityView>;
  busy: Record<string, boolean>;
  seen: Record<string, number>;
  seenSince: number;
  refreshActivity(stream: string): void;
  markSeen(stream: string): void;
  markBusy(stream: string, busy: boolean): void;
  on: HandlerMap;
}

export interface CurrentStream {
  current: StreamSummary | null;
  unplaced: boolean;
  activeStep: StreamSummary | null;
  unlinkedOther: StreamSummary | null;
  checkoutStream: StreamSummary | null;
  gitStream: StreamSummary | null;
  followed: string | null;
  source: Record<string, unknown> | null;
  needsCheckout: boolean;
}

export interface RevealTarget {
  event: string | null;
  turn: string | null;
  at: number;
}

export interface Reveal {
  reveal: RevealTarget | null;
  bringUp(event: string | null, turn: string | null): void;
}

export interface PlanEntryData {
  stream: string;
  title: string;
  own: boolean;
  event: string;
  turn: string | null;
  kind: "answer" | "thought" | "summary" | "report";
  atMs: number;
  text: string;
}

export interface Content {
  // The stream the page's content belongs to (the selected one), or null.
  stream: string | null;
  events: EventView[];
  earlier: EventView[];
  known: EventView[];
  hasEarlier: boolean;
  loadEarlier(): void;
  whole: EventView[] | null;
  wantWhole(stream: string | null): void;
  live: LiveBlock[];
  undoable: string | null;
  comments: unknown;
  review: Record<string, unknown> | null;
  setReview(review: Record<string, unknown> | null): void;
  personal: unknown;
  queue: unknown;
  setQueue(queue: unknown): void;
  loadingStream: string | null;
  reloadEvents(stream: string): Promise<void>;
  madeByPath: Map<string, string[]>;
  explainKnown: Map<string, string>;
  on: HandlerMap;
}

// A turn that ended before it was recorded, as the page keeps it.
export interface TurnFailure {
  error: string | null; // none when it was stopped
  prompt: string | null; // what the author sent, kept to be sent again
  agent: string | null; // the agent that was to take it
  atMs: number; // when the page heard of it
}

export interface Failures {
  // Stream -> its last turn that failed before it was recorded, until a turn of it starts.
  failures: Record<string, TurnFailure>;
  dismiss(stream: string): void;
  on: HandlerMap;
}

export interface Permissions {
  all: PermissionRequest[];
  pending: PermissionRequest | null;
  answer(id: string, option: string | null): Promise<boolean>;
  on: HandlerMap;
}

export interface Sessions {
  sessions: Record<string, SessionView>;
  dropSession(stream: string): void;
  setOption(id: string, value: unknown): Promise<boolean>;
  setAgent(stream: string, agent: string): Promise<boolean>;
  setAgents(agents: SessionView["agents"]): void;
  on: HandlerMap;
}

// Directions sent while the agent works, until the program answers what became of them.
export interface Direction {
  id: number;
  text: string;
  attachments: AttachmentInput[];
  // It did not reach the agent: the message box takes it back.
  failed: boolean;
}

export interface Actions {
  streamWork: string | null;
  queued: Record<string, string[]>;
  directions: Record<string, Direction[]>;
  prompt(stream: string, text: string, attachments: AttachmentInput[]): Promise<boolean>;
  ask(text: string, attachments: AttachmentInput[]): Promise<boolean>;
  followUp(stream: string, text: string, attachments: AttachmentInput[]): Promise<boolean>;
  // Removes and gives the stream's directions that failed, for the box to hold again.
  takeBack(stream: string): Direction[];
  dropQueued(stream: string): Promise<boolean>;
  note(text: string): Promise<boolean>;
  undo(): Promise<boolean>;
  rename(title: string): Promise<boolean>;
  hide(stream: string, hidden: boolean): Promise<boolean>;
  follow(stream: string): Promise<boolean>;
  addFromTeam(stream: string): Promise<boolean>;
  openFromTeam(stream: string): Promise<boolean>;
  // Offered once the controller carries them; the stream menu leaves out what is absent.
  continueHere?(): Promise<boolean>;
  newFrom?(): Promise<boolean>;
  // Not guarded: the redo dialog guards it and stays open on failure.
  redoDetour(stream: string, detour: string, pitfalls: boolean): Promise<void>;
  compress(): Promise<boolean>;
  reviewStream(verdict: string, note: string | null): Promise<boolean>;
  on: HandlerMap;
}

export interface SignUpForm {
  email: string;
  handle: string;
  name: string;
  password: string;
  invite: string;
}

export interface AccountState {
  sync: SyncStatus;
  account: Account | null;
  setAccount(account: Account | null): void;
  accountKnown: boolean;
  remote: RemoteStream[];
  remoteById: Map<string, RemoteStream>;
  recentPeople: string[];
  refreshRemote(): void;
  me: string;
  // Guarded; each resolves to whether it worked. Present where the program signs in.
  signIn?(server: string, login: string, password: string): Promise<boolean>;
  signUp?(server: string, form: SignUpForm): Promise<boolean>;
  signOut?(): Promise<boolean>;
  on: HandlerMap;
}

export interface Updates {
  downloads: { version: string | null; server?: string | null; latest?: string | null; files: unknown[] };
  appVersion: string | null;
  relay: string | null | undefined;
  update: string | null;
  releaseOut: string | null;
  serverBehind: { latest: string; server: string } | null;
}

export interface Dialogs {
  removing: string | null;
  setRemoving(stream: string | null): void;
  where: { stream: string; mode: "create" | "use" } | null;
  setWhere(where: { stream: string; mode: "create" | "use" } | null): void;
  accountOpen: boolean;
  accountTab: "you" | "app";
  showAccount(tab?: "you" | "app"): void;
  closeAccount(): void;
  // The get-project dialog is open; the lines of its clone's progress so far.
  getting: boolean;
  checkoutLog: string[];
  closeGetProject(): void;
  // Present only when the backend has what the dialog they open calls; the page
  // offers the controls that open a dialog only when its opener is here.
  openRemoval?(stream: string): void;
  openWhere?(where: { stream: string; mode: "create" | "use" }): void;
  // Empties the checkout log and opens the get-project dialog.
  getProject?(): void;
  // The turn the fold dialog folds from; the detour the line and the redo dialogs are about.
  foldFrom: string | null;
  setFoldFrom(turn: string | null): void;
  relabelOf: string | null;
  setRelabelOf(detour: string | null): void;
  redoOf: string | null;
  setRedoOf(detour: string | null): void;
  // The reviewers dialog's stream and what sharing it would keep here (null while it loads).
  reviewing: { stream: string; findings: ShareFinding[] | null } | null;
  openReviewers?(stream: string): void;
  closeReviewers(): void;
  // The agents manager, open on the agent it was asked about (none: no focus).
  agents: { focus: string | null } | null;
  openAgents?(focus: string | null): void;
  closeAgents(): void;
  // The account dialog on a tab, where the program signs in.
  openAccount?(tab?: "you" | "app"): void;
  // Whether this computer helps move the merge queue, read each time the
  // account dialog opens; null while unknown or when the read failed.
  queueHelp: boolean | null;
  // Keeps the choice once the program took it.
  setQueueHelp(on: boolean): void;
  // The stream whose next step the next-step dialog starts.
  nextStepOf: string | null;
  setNextStepOf?(stream: string | null): void;
  closeNextStep(): void;
  // The stream the landing dialog lands.
  landing: string | null;
  openLanding?(stream: string): void;
  closeLanding(): void;
  on: HandlerMap;
}

// A new stream made for one purpose: its texts, title, branch and first prompt are fixed.
export interface NewStreamPreset {
  heading: string;
  text: string;
  title: string;
  branch: string;
  prompt: string;
}

// How the new-stream dialog opens: on a folder to preselect, or with a preset.
export interface NewStreamOpening {
  folder?: string | null;
  preset?: NewStreamPreset | null;
}

export type StartName = "new-branch" | "current-branch";

// The new-stream flow: the dialog's state while it is open, and the ways a stream
// starts from it. Each start is guarded and closes the dialog when it worked.
export interface NewStream {
  open: boolean;
  initialFolder: string | null;
  preset: NewStreamPreset | null;
  // Where a new checkout of the open project would go; null while it is looked up.
  place: CheckoutPlace | null;
  openNewStream(): void;
  openNewStreamWith(opening: NewStreamOpening): void;
  close(): void;
  startStream(title: string, start: StartName, branch: string | null, from: string | null, prompt: string | null): Promise<boolean>;
  startStreamInCheckout(folder: string, title: string, branch: string, prompt: string): Promise<boolean>;
  startStreamInFolder(folder: string, title: string): Promise<boolean>;
  startStreamAnywhere(title: string): Promise<boolean>;
}

export interface Start {
  openFolder(path: string): Promise<boolean>;
  askAnywhere(text: string, attachments: AttachmentInput[]): Promise<boolean>;
  // Makes the folder a project where it is none and moves the stream into it.
  moveStreamTo(stream: string, path: string): Promise<boolean>;
}

export interface Panels {
  sidebarShown: number;
  changesShown: number;
  resizing: "sidebar" | "changes" | null;
  setResizing(panel: "sidebar" | "changes" | null): void;
  nudgeSidebar(key: string): void;
  nudgeChanges(key: string): void;
}

export type CheckoutStatus = StatusView;

export interface Checkout {
  status: CheckoutStatus | null;
  // The branch's own commits against its target, and the commit HEAD is at.
  branchCommits: BranchCommitsView | null;
  lastCommit: LastCommitView | null;
  // Every changed path, those inside a submodule under the submodule's path.
  uncommittedPaths: ReadonlySet<string>;
  // Reads at once; the program's events read in the background.
  refresh(): void;
  on: HandlerMap;
}

export interface Changes {
  changes: ChangesTarget | null;
  tucked: { stream: string | null; tab: Tab } | null;
  historyAsk: { path: string; submodule: string | null } | null;
  scopesOf(stream: string): ScopeId[];
  showChanges(stream: string, scope: ScopeId | null, focus: string | null): void;
  showTurn(stream: string, turn: string, focus: string | null): void;
  showWorktree(path: string | null, submodule: string | null): void;
  reloadChanges(): void;
  tuck(): void;
  untuck(): void;
  fileHistory(path: string, submodule: string | null): void;
  close(): void;
  on: HandlerMap;
}

// Every change of git_change, the undo of an earlier one included.
export type GitChange = ActChange | { kind: "undo"; done: GitDone };

export type Undo = { kind: "change"; done: GitDone } | { kind: "amend"; amended: string; was: string };

export interface UndoNotice {
  what: string;
  head: string | null;
  undo: Undo | null;
}

export interface Git extends Omit<GitActs, "change"> {
  output: string | null;
  // The open checkout's notice, while the status's HEAD is the one it belongs to.
  notice: UndoNotice | null;
  dismissNotice(): void;
  // The paths a rebase onto the target would stop on, while the branch and HEAD stay.
  clash: string[] | null;
  // Each present only when the program serves what it calls, as the log's actions are.
  switchBranch?(branch: string): Promise<boolean>;
  change?(change: GitChange, what: NoticeText): Promise<GitDone | null>;
  undo?(): Promise<boolean>;
  // Handing conflicts to the git stream's agent, when that stream is the author's own.
  askAgent?(text: string): Promise<boolean>;
  resolveConflicts?(files: string[]): Promise<boolean>;
}

// What the Git check at start found wrong.
export interface GitProblem {
  version: string | null;
  problem: string;
  detail: string | null;
  needed: string;
}

// A view of the main area, drawn from the whole model.
export type View = (props: { model: AppModel }) => ReactNode;

// The main area's views still to come, by the page they show: the tabs, buttons
// and entries that lead to one are offered only when it is present.
export interface Views {
  guide?: View;
  team?: View;
  git?: View;
  history?: View;
  architecture?: View;
}

export interface AppModel {
  backend: Backend;
  views: Views;
  showActivity: boolean;
  errors: Errors;
  nav: Nav;
  activity: Activity;
  checkout: Checkout;
  content: Content;
  failures: Failures;
  stream: CurrentStream;
  // The checkout stream's submodule branches.
  submoduleBranches: SubmoduleBranchView[];
  account: AccountState;
  updates: Updates;
  sessions: Sessions;
  permissions: Permissions;
  dialogs: Dialogs;
  gitProblem: unknown;
  newStream: NewStream;
  start: Start;
  actions: Actions;
  reveal: Reveal;
  // The diff viewer's controller.
  changes: Changes;
  // The checkout's git work.
  git: Git;
  changesPanel: boolean;
  setChangesPanel(shown: boolean): void;
  panels: Panels;
  theme: string;
  setTheme(theme: string): void;
  keptGone: string[];
  keepGone(id: string): void;
  batchUpdate: BatchUpdate;
  // The plan of a stream's chain of steps.
  loadPlan(stream: string): Promise<PlanEntryData[]>;
}
