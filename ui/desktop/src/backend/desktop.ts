// The desktop program's backend: every method is one named command of the
// program, and the program's window events become page messages.

import { invoke as bridgeInvoke, listen as bridgeListen } from "../bridge";

type Stop = () => void;

// What the adapter needs of the window shell; tests hand in their own.
export interface Transport {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  // Registration may finish later than the call, so the stop may come as a promise.
  listen(event: string, listener: (payload: unknown) => void): Stop | Promise<Stop>;
  pickFolder(title: string): Promise<string | null | undefined>;
}

// The program's answer to this lists every command it serves.
export const COMMAND_NAMES = "command_names";
// The command behind the transport's folder picker.
export const PICK_FOLDER = "plugin:dialog|open";

export const bridgeTransport: Transport = {
  invoke: (command, args) => bridgeInvoke(command, args),
  listen: (event, listener) => bridgeListen(event, listener),
  // The window shell's folder picker, one of its own commands rather than the program's.
  pickFolder: (title) => bridgeInvoke<string | null>(PICK_FOLDER, { title, directory: true, multiple: false }),
};

export type PageMessage =
  | { type: "stream-changed"; stream: string }
  | { type: "agent-delta"; delta: unknown }
  | { type: "permission-request"; request: unknown }
  | { type: "permission-closed"; id: string }
  | { type: "turn-finished"; outcome: unknown }
  | { type: "session-changed"; session: unknown }
  | { type: "sync-status"; status: unknown }
  | { type: "workspace-changed"; state: unknown }
  | { type: "notices"; notices: unknown[] }
  | { type: "open-stream"; stream: string }
  | { type: "checkout-progress"; stream: string; line: string };

export type MessageHandler = (message: PageMessage) => void;

type Payload = Record<string, unknown>;
const field = (payload: unknown, key: string) => (payload as Payload | null)?.[key] as string;

// In the order the adapter registers them.
export const WINDOW_EVENTS: readonly [string, (payload: unknown) => PageMessage][] = [
  ["stream-changed", (p) => ({ type: "stream-changed", stream: field(p, "stream") })],
  ["agent-delta", (p) => ({ type: "agent-delta", delta: p })],
  ["permission-request", (p) => ({ type: "permission-request", request: p })],
  ["permission-closed", (p) => ({ type: "permission-closed", id: field(p, "id") })],
  ["turn-finished", (p) => ({ type: "turn-finished", outcome: p })],
  ["session-changed", (p) => ({ type: "session-changed", session: p })],
  ["sync-status", (p) => ({ type: "sync-status", status: p })],
  ["workspace-changed", (p) => ({ type: "workspace-changed", state: p })],
  ["notices", (p) => ({ type: "notices", notices: p as unknown[] })],
  ["open-stream", (p) => ({ type: "open-stream", stream: field(p, "stream") })],
  ["checkout-progress", (p) => ({ type: "checkout-progress", stream: field(p, "stream"), line: field(p, "line") })],
];

// Method name -> [command, argument keys in the order the method takes them].
// Methods whose first argument is a location ({stream} or {workspace}) list only their own keys.
export const COMMANDS = {
  listStreams: ["list_streams", []],
  listProjects: ["list_projects", []],
  clipboardFiles: ["clipboard_files", []],
  openWorkspace: ["open_workspace", ["path"]],
  startProject: ["start_project", ["path", "create"]],
  newFiles: ["new_files", ["root", "folder"]],
  ignorePreview: ["ignore_preview", ["root", "patterns"]],
  addIgnores: ["add_ignores", ["root", "patterns", "local"]],
  signInAgent: ["sign_in_agent", ["agent"]],
  agentRegistry: ["agent_registry", ["refresh"]],
  addedAgents: ["added_agents", []],
  addAgent: ["add_agent", ["id"]],
  addOwnAgent: ["add_own_agent", ["agent"]],
  removeAgent: ["remove_agent", ["id"]],
  tryAgent: ["try_agent", ["id", "agent"]],
  gitCheck: ["git_check", []],
  restart: ["restart_app", []],
  forgetWorkspace: ["forget_workspace", ["path"]],
  forgetProject: ["forget_project", ["project"]],
  renameStream: ["rename_stream", ["stream", "title"]],
  moveStream: ["move_stream", ["stream", "workspace"]],
  streamRemoval: ["stream_removal", ["stream"]],
  removeStream: ["remove_stream", ["stream"]],
  createStream: ["create_stream", ["title", "repo"]],
  streamEvents: ["stream_events", ["stream"]],
  streamPage: ["stream_page", ["stream", "query"]],
  postChat: ["post_chat", ["stream", "body"]],
  followUp: ["follow_up", ["stream", "text", "attachments"]],
  answerQuestions: ["answer_questions", ["stream", "answers"]],
  queuedMessages: ["queued_messages", ["stream"]],
  dropQueued: ["drop_queued", ["stream"]],
  promptAgent: ["prompt_agent", ["stream", "prompt", "attachments"]],
  agentSession: ["agent_session", ["stream"]],
  sessionPreview: ["session_preview", ["stream"]],
  setAgent: ["set_agent", ["stream", "agent"]],
  setAgentOption: ["set_agent_option", ["stream", "id", "value"]],
  cancelTurn: ["cancel_turn", ["stream"]],
  answerPermission: ["answer_permission", ["id", "option"]],
  isBusy: ["stream_busy", ["stream"]],
  undoTurn: ["undo_turn", ["stream"]],
  undoableTurn: ["undoable_turn", ["stream"]],
  foldTurns: ["fold_turns", ["stream", "turns", "lesson"]],
  relabelDetour: ["relabel_detour", ["stream", "detour", "lesson"]],
  unfoldDetour: ["unfold_detour", ["stream", "detour"]],
  explainChange: ["explain_change", ["stream", "target", "question"]],
  redoDetour: ["redo_detour", ["stream", "detour", "pitfalls"]],
  listComments: ["list_comments", ["stream"]],
  localUser: ["local_user_name", []],
  addComment: ["add_comment", ["stream", "anchor", "body"]],
  editComment: ["edit_comment", ["stream", "id", "body"]],
  deleteComment: ["delete_comment", ["stream", "id"]],
  compressStream: ["compress_stream", ["stream"]],
  newStreamFrom: ["new_stream_from", ["stream", "workspace"]],
  nextStep: ["next_step", ["stream", "title", "summary", "agent"]],
  takeBranch: ["take_branch", ["stream"]],
  joinSteps: ["join_steps", ["earlier", "later"]],
  workspaceStatus: ["workspace_status", ["workspace"]],
  gitAction: ["git_action", ["workspace", "action", "branch", "from"]],
  gitCommitRepos: ["git_commit_repos", ["workspace", "message", "branch", "selections", "stream"]],
  streamSubmoduleBranches: ["stream_submodule_branches", ["workspace", "stream"]],
  gitPushRepos: ["git_push_repos", ["workspace", "stream"]],
  gitUpdateSubmodules: ["git_update_submodules", ["workspace", "paths"]],
  gitCommit: ["git_commit", ["workspace", "message", "stream", "paths"]],
  gitRebase: ["git_rebase", ["workspace", "onto"]],
  history: ["history_page", ["workspace", "query"]],
  relayPath: ["relay_path_of", []],
  whyLine: ["why_line", ["stream", "path", "line", "text", "submodule"]],
  branchCommits: ["branch_commits", ["workspace", "target"]],
  gitSquash: ["git_squash", ["workspace", "target", "message"]],
  streamDiff: ["stream_diff", ["stream", "turn", "scope"]],
  streamArchitecture: ["stream_architecture", ["stream", "turn", "scope"]],
  streamArchitectureCode: ["stream_architecture_code", ["stream", "turn", "scope"]],
  streamArchitectureInside: ["stream_architecture_inside", ["stream", "turn", "scope", "module"]],
  streamArchitectureFile: ["stream_architecture_file", ["stream", "turn", "scope", "path", "before"]],
  streamArchitectureCrap: ["stream_architecture_crap", ["stream", "turn", "scope", "module"]],
  architectureProgress: ["architecture_progress", []],
  prefillArchitecture: ["prefill_architecture", ["stream"]],
  checkoutArchitecture: ["checkout_architecture", ["workspace"]],
  checkoutArchitectureCode: ["checkout_architecture_code", ["workspace"]],
  checkoutArchitectureInside: ["checkout_architecture_inside", ["workspace", "module"]],
  checkoutArchitectureFile: ["checkout_architecture_file", ["workspace", "path"]],
  checkoutArchitectureCrap: ["checkout_architecture_crap", ["workspace", "module"]],
  languages: ["languages", ["workspace"]],
  languagePacks: ["language_packs", []],
  installLanguagePack: ["install_language_pack", ["offer"]],
  reviewStatus: ["review_status", ["stream"]],
  review: ["review_stream", ["stream", "verdict", "note"]],
  resolveComment: ["resolve_comment", ["stream", "id", "resolved"]],
  replyComment: ["reply_comment", ["stream", "parent", "body"]],
  askAboutComment: ["ask_about_comment", ["stream", "comment", "text"]],
  runCheck: ["run_check", ["stream", "check"]],
  startLanding: ["start_landing", ["stream"]],
  resolveConflicts: ["resolve_conflicts", ["stream", "files"]],
  openUrl: ["open_url", ["url"]],
  landPlan: ["land_plan", ["stream"]],
  landStream: ["land_stream", ["stream", "switchAfter"]],
  landWhenReady: ["land_when_ready", ["stream", "on", "switchAfter"]],
  queueListing: ["queue_listing", ["stream"]],
  enqueueStream: ["enqueue_stream", ["stream"]],
  leaveQueue: ["leave_queue", ["stream"]],
  rebaseStream: ["rebase_stream", ["stream"]],
  projectSource: ["project_source", ["stream"]],
  getProject: ["get_project", ["stream", "url", "dest", "submodules", "checkoutBranch"]],
  useCheckout: ["use_checkout", ["stream", "path"]],
  setProjectsDir: ["set_projects_dir", ["dir"]],
  workspaceState: ["workspace_state", ["workspace"]],
  checkoutPlace: ["checkout_place", ["project"]],
  agentActivity: ["agent_activity", ["stream"]],
  streamAgents: ["stream_agents", ["stream"]],
  startStreamInCheckout: ["start_stream_in_checkout", ["project", "path", "title", "branch"]],
  startStreamInFolder: ["start_stream_in_folder", ["path", "title", "branch"]],
  startStream: ["start_stream", ["workspace", "title", "start", "branch", "from"]],
  newBranchProblem: ["new_branch_problem", ["workspace", "branch"]],
  gitAmend: ["git_amend", ["workspace", "plan"]],
  gitUndoAmend: ["git_undo_amend", ["workspace", "amended", "was"]],
  gitLastCommit: ["git_last_commit", ["workspace"]],
  gitCommitView: ["git_commit_view", ["workspace", "commit"]],
  gitOtherBranch: ["git_other_branch", ["workspace", "branch"]],
  gitChange: ["git_change", ["workspace", "change", "stream"]],
  workspaceDiff: ["workspace_diff", ["workspace"]],
  fileText: ["file_text", ["submodule", "blob"]],
  fileBytes: ["file_bytes", ["submodule", "blob", "offset", "length"]],
  fileChange: ["file_change", ["submodule", "old", "new", "from"]],
  fileHunks: ["file_hunks", ["submodule", "old", "new", "fromLine", "length"]],
  streamSteps: ["stream_steps", ["stream"]],
  streamCommits: ["stream_commits", ["stream"]],
  diskFile: ["disk_file", ["path"]],
  saveEdits: ["save_edits", ["writes"]],
  usesOutside: ["uses_outside", ["name", "except"]],
  personalPolicy: ["personal_policy", ["stream"]],
  removePersonalPolicy: ["remove_personal_policy", ["stream"]],
  showNotice: ["show_notice", ["title", "body", "stream", "keep"]],
  clearNotices: ["clear_notices", ["stream"]],
  postRequest: ["post_request", ["stream", "intent", "text"]],
  sendRequest: ["send_request", ["stream", "request"]],
  declineRequest: ["decline_request", ["stream", "request"]],
  syncStatus: ["sync_status", []],
  signUp: ["sign_up", ["url", "email", "handle", "name", "password", "invite"]],
  signIn: ["sign_in", ["url", "login", "password"]],
  signOut: ["sign_out", []],
  currentAccount: ["current_account", []],
  findPeople: ["team_accounts", ["query"]],
  downloads: ["team_downloads", []],
  appVersion: ["app_version", []],
  latestRelease: ["latest_release", []],
  updatedBy: ["updated_by", []],
  startupProblems: ["startup_problems", []],
  queueHelp: ["queue_help", []],
  setQueueHelp: ["set_queue_help", ["on"]],
  downloadInstaller: ["download_installer", ["name"]],
  changePassword: ["change_password", ["current", "new", "signOutOthers"]],
  setReviewers: ["set_reviewers", ["stream", "invite", "uninvite"]],
  sharePreview: ["share_preview", ["stream"]],
  remoteStreams: ["remote_streams", []],
  setHidden: ["set_hidden", ["stream", "hidden"]],
  browseStreams: ["browse_streams", ["query", "section", "offset"]],
  followStream: ["follow_stream", ["stream"]],
} as const satisfies Record<string, readonly [string, readonly string[]]>;

export type CommandMethod = keyof typeof COMMANDS;

// The methods whose first argument is a location.
export const LOCATED: ReadonlySet<string> = new Set<string>(["fileText", "fileBytes", "fileChange", "fileHunks", "diskFile", "saveEdits", "usesOutside"]);

// Optional trailing arguments the program expects as an explicit value.
const DEFAULTS: Partial<Record<CommandMethod, Record<string, unknown>>> = {
  followUp: { attachments: [] },
  foldTurns: { lesson: null },
  gitCommit: { paths: null },
};

export type Location = { stream: string } | { workspace: string };

// Builds the argument object for a method called with positional values.
export function commandArgs(method: CommandMethod, values: readonly unknown[]): Record<string, unknown> {
  const keys: readonly string[] = COMMANDS[method][1];
  const args: Record<string, unknown> = {};
  let rest = values;
  if (LOCATED.has(method)) {
    Object.assign(args, values[0] as Location);
    rest = values.slice(1);
  }
  keys.forEach((key, at) => {
    if (rest[at] !== undefined) args[key] = rest[at];
  });
  for (const [key, value] of Object.entries(DEFAULTS[method] ?? {})) args[key] ??= value;
  return args;
}

// The first 8 bytes carry the file's whole size, little-endian; the rest is the slice asked for.
export function splitFileBytes(reply: unknown): { size: number; bytes: Uint8Array } {
  const all =
    reply instanceof Uint8Array ? reply : reply instanceof ArrayBuffer ? new Uint8Array(reply) : Uint8Array.from(reply as number[]);
  let size = 0;
  for (let at = 7; at >= 0; at--) size = size * 256 + (all[at] ?? 0);
  return { size, bytes: all.slice(8) };
}

export interface DownloadFile {
  url: string;
  [key: string]: unknown;
}
export interface Downloads {
  version: string | null;
  server: string | null;
  latest: string | null;
  files: DownloadFile[];
}

// The page never opens a download link itself, so the links stay in the program.
export function hideDownloadLinks(reply: unknown): Downloads {
  const r = (reply ?? {}) as Partial<Downloads>;
  return {
    version: r.version ?? null,
    server: r.server ?? null,
    latest: r.latest ?? null,
    files: (r.files ?? []).map((file) => ({ ...file, url: "" })),
  };
}

export interface MemberFilter {
  query?: string;
  filter?: string;
  sort?: string;
  offset?: number;
  limit?: number;
}

export function membersPath(filter: MemberFilter = {}): string {
  const query = new URLSearchParams();
  const put = (key: string, value: string | number | undefined) => {
    if (value !== undefined && value !== "" && value !== 0) query.set(key, String(value));
  };
  put("q", filter.query);
  if (filter.filter !== "all") put("filter", filter.filter);
  put("sort", filter.sort);
  put("offset", filter.offset);
  put("limit", filter.limit);
  return "/v1/admin/members?" + query.toString();
}

export const RESET_PASSWORD_TEXT = "open the reset link in a browser: it sets the new password on the team server's page";

type Call = (...values: any[]) => Promise<any>;

// The methods that reach the team server through `team_call`.
export interface TeamMethods {
  members(filter?: MemberFilter): Promise<unknown>;
  deactivateMembers(ids: string[]): Promise<unknown>;
  findGroups(text: string): Promise<unknown>;
  createGroup(group: unknown): Promise<unknown>;
  changeGroup(id: string, change: unknown): Promise<unknown>;
  deleteGroup(id: string): Promise<void>;
  changeMember(id: string, change: unknown): Promise<unknown>;
  resetLink(id: string): Promise<unknown>;
  invites(): Promise<unknown>;
  createInvite(note: string): Promise<unknown>;
  withdrawInvite(id: string): Promise<unknown>;
  inviteCode(): Promise<unknown>;
  changeInviteCode(action: string): Promise<unknown>;
  changeProfile(profile: unknown): Promise<unknown>;
  myDevices(): Promise<unknown>;
  signOutDevice(id: string): Promise<unknown>;
}

export type DesktopBackend = { kind: "desktop" } & Record<CommandMethod, Call> &
  TeamMethods & {
    pickFolder(): Promise<string | null>;
    fileBytes(location: Location, ...values: unknown[]): Promise<{ size: number; bytes: Uint8Array }>;
    fileHunks(location: Location, ...values: unknown[]): Promise<{ text: string; done: boolean }>;
    downloads(): Promise<Downloads>;
    resetPassword(...values: unknown[]): Promise<unknown>;
    subscribe(handler: MessageHandler): Stop;
  };

// A backend for one program: only the methods whose command that program serves,
// so that the views, which test for a method before they offer what needs it, offer
// nothing that would fail as unknown.
export type ServedBackend = Partial<DesktopBackend> & Pick<DesktopBackend, "kind" | "subscribe">;

// Any backend of the page's shape; views test for optional methods before offering them.
// A team server's own web page names that server in `server`.
export type Backend = Partial<Omit<DesktopBackend, "kind">> & { kind: string; subscribe: DesktopBackend["subscribe"]; server?: string };

// With the names the program serves, the backend keeps only the methods they cover;
// without, it has every method (for tests of the calls themselves).
export function createDesktopBackend(transport?: Transport): DesktopBackend;
export function createDesktopBackend(transport: Transport, served: Iterable<string>): ServedBackend;
export function createDesktopBackend(transport: Transport = bridgeTransport, served?: Iterable<string>): ServedBackend {
  const call = (method: string, path: string, body: unknown = null) => transport.invoke("team_call", { method, path, body });
  const id = encodeURIComponent;

  const methods: Record<string, Call> = {};
  for (const [method, [command]] of Object.entries(COMMANDS)) {
    methods[method] = (...values) => transport.invoke(command, commandArgs(method as CommandMethod, values));
  }

  const team: TeamMethods = {
    members: (filter) => call("GET", membersPath(filter)),
    deactivateMembers: async (ids) => ((await call("POST", "/v1/admin/members/deactivate", { ids })) as { deactivated: unknown }).deactivated,
    findGroups: (text) => call("GET", "/v1/groups?q=" + encodeURIComponent(text)),
    createGroup: (group) => call("POST", "/v1/admin/groups", group),
    changeGroup: (groupId, change) => call("PUT", "/v1/admin/groups/" + id(groupId), change),
    deleteGroup: async (groupId) => {
      await call("DELETE", "/v1/admin/groups/" + id(groupId));
    },
    changeMember: (memberId, change) => call("POST", "/v1/admin/members/" + id(memberId), change),
    resetLink: (memberId) => call("POST", "/v1/admin/members/" + id(memberId) + "/reset"),
    invites: () => call("GET", "/v1/admin/invites"),
    createInvite: (note) => call("POST", "/v1/admin/invites", { note }),
    withdrawInvite: (inviteId) => call("DELETE", "/v1/admin/invites/" + id(inviteId)),
    inviteCode: () => call("GET", "/v1/admin/invite-code"),
    changeInviteCode: (action) => call("POST", "/v1/admin/invite-code", { action }),
    changeProfile: (profile) => call("PUT", "/v1/me/profile", profile),
    myDevices: () => call("GET", "/v1/me/devices"),
    signOutDevice: (deviceId) => call("DELETE", "/v1/me/devices/" + id(deviceId)),
  };

  const backend: DesktopBackend = {
    ...(methods as Record<CommandMethod, Call>),
    ...team,
    kind: "desktop",
    async pickFolder() {
      const chosen = await transport.pickFolder("Open a git checkout");
      return typeof chosen === "string" && chosen !== "" ? chosen : null;
    },
    fileBytes: async (...values) => splitFileBytes(await methods.fileBytes(...values)),
    fileHunks: async (...values) => {
      const [text, done] = (await methods.fileHunks(...values)) as [string, boolean];
      return { text, done };
    },
    downloads: async () => hideDownloadLinks(await methods.downloads()),
    resetPassword: () => Promise.reject(new Error(RESET_PASSWORD_TEXT)),
    subscribe: (handler) => subscribeAll(transport, handler),
  };
  if (served === undefined) return backend;

  const names = new Set(served);
  const commandOf = (method: string): string | null => {
    if (method in COMMANDS) return COMMANDS[method as CommandMethod][0];
    if (method in team) return "team_call";
    if (method === "pickFolder") return PICK_FOLDER;
    return null; // the kind, the events, and what never reaches the program
  };
  return Object.fromEntries(
    Object.entries(backend).filter(([method]) => {
      const command = commandOf(method);
      return command === null || names.has(command);
    }),
  ) as ServedBackend;
}

// The backend of the program the page runs in, asked once which commands it serves.
// A program that does not answer is taken to serve none: the page then offers
// nothing that calls it rather than controls that fail.
export async function connectDesktopBackend(transport: Transport = bridgeTransport): Promise<ServedBackend> {
  const names = await transport.invoke(COMMAND_NAMES, {}).catch(() => []);
  return createDesktopBackend(transport, Array.isArray(names) ? names.filter((name): name is string => typeof name === "string") : []);
}

// Registers one listener per window event. The stop ends every registration, also
// those that complete after it was called, and no message reaches the handler once
// it has been called.
export function subscribeAll(transport: Transport, handler: MessageHandler): Stop {
  let live = true;
  const registrations = WINDOW_EVENTS.map(([event, toMessage]) =>
    Promise.resolve(
      transport.listen(event, (payload) => {
        if (live) handler(toMessage(payload));
      }),
    ),
  );
  return () => {
    if (!live) return;
    live = false;
    for (const registration of registrations) registration.then((stop) => stop(), () => undefined);
  };
}
