// A scripted program behind the page: the window's message handler and event
// entry, answered from memory. It is handed to the browser as an init script,
// so it must not reach anything outside its own body.
//
// setup: {
//   user: the local user's name,
//   streams: [{summary fields..., events: EventView[]}] already recorded,
//   projects: [ProjectView] already known,
//   paceMs: the gap between two steps of a scripted turn,
//   diffs: {stream id: DiffView} answered by stream_diff for any scope,
//   reviews: {stream id: the review status's head, author and policy} for
//     review_status, whose gates follow the comments and verdicts made here,
//   texts: {blob: text} answered by file_text,
//   bytes: {blob: text} whose bytes file_bytes answers; without it the program
//     does not serve file_bytes,
//   why: a LineWhy answered by why_line,
//   git: {workspace: {status, branchCommits, lastCommit, commitViews: {sha: view},
//     others: {branch: OtherBranchView}, submoduleBranches}} for the Git page's
//     reads; a checkout not named reads as clean on its branch,
//   holdStatus: true to hold every workspace_status reply until the page calls
//     window.__scripted.releaseStatus(),
//   holdDiff: true to hold every stream_diff reply until the page calls
//     window.__scripted.releaseDiff(),
//   gitActions: false to leave out the commands that change a checkout, as a
//     program that does not serve them yet,
//   team: {accounts: [{id, email, handle, name, admin, password}], signedIn:
//     the id of the account signed in at the start, remote: [RemoteStream],
//     prompts: {stream id: its first prompt}, calls: true to serve team_call
//     as well} for a team server behind the account commands, the people
//     finder, the reviewers, the team streams browser and this computer's
//     help with the merge queue; without it the program serves none of them,
//   queue: [stream ids] whose policy lands through the team's merge queue,
//     served by queue_listing, enqueue_stream and leave_queue for a signed-in
//     team; without it the program serves none of them,
//   architecture: {checkouts: {workspace: reading}, streams: {stream id: {key:
//     reading}}, fail: {workspace or stream id: error text}, progress:
//     [ReadProgress] answered one after the other while a reading is held,
//     hold: true to hold every view and code reading until the page calls
//     window.__scripted.releaseArchitecture(), languages: [LanguageView]} for
//     the architecture commands, where a reading is {view, code, insides:
//     {module id: View}, files: {path: text}, crap: {module id, or "" for
//     none: CrapView}} and a stream's key is "turn:" and
//     the turn's id, else its scope ("branch", "since-review") or "stream", or
//     "*" for any; without it the program serves none of them,
// }
// What the page did is readable as window.__scripted: {calls, unknown}.

export function installScriptedBackend(setup) {
  const user = setup.user ?? "you";
  const paceMs = setup.paceMs ?? 60;
  const device = "3f2a9c1e-6b7d-4e21-9a0f-2c5b8d7e4f10";

  const hex = (length) => {
    let out = "";
    while (out.length < length) out += Math.floor(Math.random() * 16).toString(16);
    return out;
  };
  const uuid = () => {
    const h = hex(32);
    return `${h.slice(0, 8)}-${h.slice(8, 12)}-4${h.slice(13, 16)}-a${h.slice(17, 20)}-${h.slice(20, 32)}`;
  };

  const streams = new Map();
  const projects = new Map();
  const busy = new Set();
  const waiting = new Map(); // permission id -> the turn's continuation
  const calls = [];
  const unknown = new Set();
  let releaseStatus;
  const statusHeld = new Promise((resolve) => (releaseStatus = resolve));
  let releaseDiff;
  const diffHeld = new Promise((resolve) => (releaseDiff = resolve));
  window.__scripted = {
    calls,
    unknown,
    // When the page last heard from the program, an answer or an event: what it
    // queues for later always starts from one of them.
    heardAt: 0,
    releaseStatus: () => releaseStatus(),
    releaseDiff: () => releaseDiff(),
    // The next status read fails with the text, and the watcher tells the page something changed.
    failStatus: (workspace, text) => {
      failNextStatus = text;
      gitChanged(workspace);
    },
    // What git would show after work in a terminal; with `watched`, the branch watcher tells the page.
    setStatus: (status, watched = false) => {
      Object.assign(gitOf(status.workspace).status, structuredClone(status));
      if (watched) gitChanged(status.workspace);
    },
  };

  const blankSummary = (id, title, now) => ({
    id,
    title,
    project: null,
    repo: null,
    eventCount: 0,
    updatedMs: now,
    own: true,
    branch: null,
    target: null,
    landed: false,
    landWhenReady: false,
    branchGone: false,
    hidden: false,
    review: null,
    checkout: null,
    lastResultMs: null,
    lastPeerMs: null,
    createdMs: now,
    continues: null,
    steps: [],
    earlier: false,
    unlinked: [],
    waits: [],
  });

  for (const { events = [], ...fields } of setup.streams ?? []) {
    const summary = { ...blankSummary(fields.id, fields.title ?? "", Date.now()), ...fields };
    summary.eventCount = events.length;
    streams.set(summary.id, { summary, events: [...events] });
  }
  for (const project of setup.projects ?? []) projects.set(project.id, structuredClone(project));

  const emit = (...pairs) => {
    window.__scripted.heardAt = performance.now();
    // The page's bridge reads events in the order the program sent them, many to one call.
    window.__quorvell?.receive_all(JSON.stringify(pairs));
  };

  const streamOf = (id) => {
    const stream = streams.get(id);
    if (!stream) throw new Error("unknown stream " + id);
    return stream;
  };

  // As the engine renders an event: every key present, unset ones null.
  const record = (id, fields) => {
    const stream = streamOf(id);
    const now = Date.now();
    const event = {
      id: hex(64),
      kind: fields.kind,
      author: user,
      device,
      seq: stream.events.length + 1,
      wallMs: now,
      text: null,
      detail: null,
      turn: null,
      block: null,
      context: null,
      reverted: false,
      withheld: false,
      dropped: false,
      data: null,
      ...fields,
    };
    stream.events.push(event);
    stream.summary.eventCount = stream.events.length;
    stream.summary.updatedMs = now;
    if (event.kind === "turn_end") stream.summary.lastResultMs = now;
    return event;
  };

  const OUTLINED = new Set([
    "stream_meta", "turn_start", "prompt", "turn_end", "detour", "file_change",
    "gate_result", "commit_observed", "agent_request", "agent_question",
  ]);

  // Sixteen hex digits over the outline's ids, marks and turns (two FNV-1a runs).
  const outlineKey = (outline) => {
    let text = String(outline.length);
    for (const e of outline) {
      text += `|${e.id}|${e.reverted}|${e.withheld}|${e.turn ?? ""}`;
      if (e.kind === "agent_request") text += JSON.stringify(e.data);
    }
    const fnv = (basis) => {
      let h = basis;
      for (let i = 0; i < text.length; i++) h = Math.imul(h ^ text.charCodeAt(i), 16777619) >>> 0;
      return h.toString(16).padStart(8, "0");
    };
    return fnv(2166136261) + fnv(0x811c9dc5 ^ 0x5bd1e995);
  };

  const outlineEntry = (e) => {
    const entry = { kind: e.kind, wallMs: e.wallMs };
    if (["prompt", "stream_meta", "file_change"].includes(e.kind) && e.text !== null) entry.text = e.text;
    if (e.kind === "detour" && e.detail !== null) entry.detail = e.detail;
    if (e.turn !== null) entry.turn = e.turn;
    if (e.data !== null) entry.data = e.data;
    if (e.reverted) entry.reverted = true;
    if (e.withheld) entry.withheld = true;
    return entry;
  };

  // Cut as the engine cuts a page: the anchor, `earlier` before it, the last
  // `count` at least, and never starting inside a turn that began within reach.
  const streamPage = (id, query = {}) => {
    const events = streamOf(id).events;
    const n = events.length;
    const count = query.count ?? 200;
    let anchor = query.since ? events.findIndex((e) => e.id === query.since) : -1;
    if (anchor < 0 && query.turn) anchor = events.findIndex((e) => e.turn === query.turn);
    if (anchor < 0) anchor = n;
    let start = Math.min(Math.max(0, anchor - (query.earlier ?? 0)), Math.max(0, n - count));
    if (start < n && events[start].turn !== null) {
      const turn = events[start].turn;
      for (let at = Math.max(0, start - count); at < start; at++) {
        if (events[at].turn === turn) {
          start = at;
          break;
        }
      }
    }
    const outline = events.slice(0, start).filter((e) => OUTLINED.has(e.kind));
    const key = outlineKey(outline);
    return {
      events: events.slice(start),
      earlier: query.known === key ? null : outline.map(outlineEntry),
      earlierKey: key,
      from: start,
      total: n,
    };
  };

  const activity = (id) => ({
    state: busy.has(id) ? "working" : "idle",
    detail: null,
    sinceMs: null,
    heardMs: null,
    log: null,
    tail: [],
    wakeMs: null,
    turn: null,
    agents: [],
  });

  const lastTurnEnd = (id) => [...streamOf(id).events].reverse().find((e) => e.kind === "turn_end" && !e.reverted);

  const later = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  const changed = (stream) => emit("stream-changed", { stream });

  const sayInPieces = async (stream, turn, block, pieces) => {
    for (const text of pieces) {
      emit("agent-delta", { stream, turn, block, kind: "message", text });
      await later(paceMs);
    }
    record(stream, { kind: "agent_message", text: pieces.join(""), turn, block });
    changed(stream);
  };

  // The turn every prompt gets: it reads the folder, asks to remove it, and
  // reports once the author has answered.
  const playTurn = async (stream, prompt) => {
    const turn = uuid();
    const callId = "call-" + hex(8);
    const title = "Run rm -rf build";
    busy.add(stream);
    record(stream, { kind: "turn_start", text: "fake-acp-agent", detail: "new session", turn });
    record(stream, { kind: "prompt", text: prompt, turn });
    changed(stream);
    await later(paceMs);
    await sayInPieces(stream, turn, 0, ["Looking at ", "the build ", "folder first."]);
    record(stream, {
      kind: "tool_call",
      text: title,
      detail: "execute",
      turn,
      data: { callId, title, kind: "execute", input: { command: "rm -rf build" }, toolName: "Bash", parentCall: null, plan: null },
    });
    changed(stream);
    await later(paceMs);

    const id = uuid();
    const options = [
      { optionId: "allow", name: "Allow", kind: "allow_once" },
      { optionId: "reject", name: "Reject", kind: "reject_once" },
    ];
    const chosen = await new Promise((resolve) => {
      waiting.set(id, { stream, resolve });
      emit("permission-request", { id, stream, turn, callId, title, toolKind: "execute", options, plan: null });
    });
    waiting.delete(id);
    emit("permission-closed", { id });
    const option = options.find((o) => o.optionId === chosen);
    const decision = option ? option.kind : "cancelled";
    record(stream, {
      kind: "permission",
      text: title,
      detail: decision + " by " + user,
      turn,
      data: { callId, decision, by: user, choice: option ? option.name : null },
    });
    const allowed = decision.startsWith("allow");
    record(stream, {
      kind: "tool_result",
      text: allowed ? "completed" : "failed",
      detail: allowed ? "(no output)" : "The user refused",
      turn,
      data: {
        callId, title: null, kind: "execute", input: null, status: allowed ? "completed" : "failed",
        output: allowed ? "(no output)" : "The user refused", truncated: false, diffs: [], toolName: "Bash", parentCall: null,
      },
    });
    changed(stream);
    await later(paceMs);
    await sayInPieces(stream, turn, 1, allowed ? ["Removed the ", "build folder."] : ["Left the ", "build folder alone."]);
    const stopReason = chosen === null ? "cancelled" : "end_turn";
    record(stream, {
      kind: "turn_end",
      text: stopReason,
      detail: "150 tokens",
      turn,
      data: { skipped: [], error: null, stopReason },
    });
    busy.delete(stream);
    changed(stream);
    emit("turn-finished", { stream, turn, stopReason, error: null, changedFiles: 0, skipped: [] });
  };

  // The branch each checkout has checked out, "main" until a stream starts on a new one.
  const checkedOut = new Map();
  const lastSegment = (path) => path.split(/[\\/]/).filter(Boolean).pop() ?? "repository";

  // Comments and verdicts made on the page; a stream's status counts them.
  const comments = [];
  const verdicts = structuredClone(setup.verdicts ?? []);
  const intents = new Map(); // stream id -> its land-when-ready wish
  // The team's merge queue, first to land first, and why a stream left it.
  const queued = [];
  const leftQueue = new Map();
  const queueStatus = (id) => {
    if (!setup.queue?.includes(id)) return {};
    const entry = queued.find((e) => e.stream === id);
    const { state, target, head, candidate, base, after, branch, enqueuedMs } = entry ?? {};
    return {
      usesQueue: true,
      queue: entry ? { state, target, head, candidate, base, after, branch, atMs: enqueuedMs } : null,
      leftQueue: entry ? null : (leftQueue.get(id) ?? null),
    };
  };
  const reviewStatus = (id) => {
    const base = setup.reviews?.[id];
    if (!base) throw new Error("the branch has no commits to review yet");
    const open = comments.filter((c) => c.stream === id && c.parent === null && c.resolvedBy === null).length;
    const given = verdicts.filter((v) => v.stream === id);
    const approved = given.length > 0 && given[given.length - 1].verdict === "approve";
    const gates = [
      { id: "approvals", label: "1 approval", state: approved ? "pass" : "waiting", detail: approved ? null : "none yet" },
      { id: "comments", label: "comments resolved", state: open ? "waiting" : "pass", detail: open ? `${open} open` : null },
    ];
    const reviews = given.length
      ? [{ by: user, verdict: given[given.length - 1].verdict, current: true, onServer: true, note: given[given.length - 1].note, head: base.head.head, atMs: given[given.length - 1].atMs }]
      : [];
    return {
      policyError: null, approvalsNeeded: 1, checks: [], inReview: true, usesQueue: false, queue: null, leftQueue: null,
      landsByAgent: false, landSkill: null, landing: null, resolution: null, resolutionWaiting: null, landIntent: intents.get(id) ?? null,
      ...base, reviews, unresolvedComments: open, gates, ready: gates.every((g) => g.state === "pass"),
      ...queueStatus(id),
    };
  };
  const comment = (stream, anchor, body, parent) => {
    if (!body.trim()) throw new Error("message is empty");
    const view = { id: uuid(), author: user, body: body.trim(), anchor, createdMs: Date.now(), edited: false, resolvedBy: null, parent, agent: false, askedBy: null };
    comments.push({ ...view, stream });
    record(stream, {
      kind: "comment",
      text: view.body,
      detail: `${anchor.path}:${anchor.line}`,
      data: { agent: false, anchor, askedBy: null, commentId: view.id, edited: false, parent, resolvedBy: null },
    });
    return view;
  };
  const commentViews = (stream) => comments.filter((c) => c.stream === stream).map(({ stream: _, ...view }) => view);

  const commands = {
    // As the program does, the list of what it serves, itself included.
    command_names: () => Object.keys(commands).sort(),
    app_version: () => "1.1.0",
    updated_by: () => null,
    local_user_name: () => user,
    sync_status: () => ({ state: "local" }),
    list_streams: () => [...streams.values()].map((s) => s.summary).sort((a, b) => b.updatedMs - a.updatedMs),
    list_projects: () => [...projects.values()],
    open_workspace: ({ path }) => {
      const id = "path:" + path;
      let project = projects.get(id);
      if (!project) projects.set(id, (project = { id, name: lastSegment(path), remote: null, streams: 0, workspaces: [] }));
      if (!project.workspaces.some((w) => w.path === path)) project.workspaces.push({ path, lastUsedMs: Date.now(), exists: true });
      return project;
    },
    workspace_state: ({ workspace }) => {
      // A checkout the setup names is on the branch of its status; others follow the streams started in them.
      const branch = setup.git?.[workspace] ? gitOf(workspace).status.branch : (checkedOut.get(workspace) ?? "main");
      const follower = [...streams.values()].find((s) => s.summary.repo === workspace && s.summary.branch === branch);
      const stream = follower?.summary.id ?? null;
      return { workspace, branch, target: "main", stream, branchTaken: branch === "main" || stream !== null, digest: "0000000000000000" };
    },
    // Starting on a new branch switches the checkout to it, as git does.
    start_stream: ({ workspace, title, start, branch, from }) => {
      if (start !== "new-branch" && start !== "current-branch" && start !== "later") throw new Error("unknown start " + start);
      const current = checkedOut.get(workspace) ?? "main";
      if (start === "current-branch" && current === "main") throw new Error("git: main is where work lands; start on a new branch");
      if (start === "new-branch" && (branch == null || from == null)) throw new Error("unknown start new-branch");
      const summary = commands.create_stream({ title, repo: workspace });
      if (start === "new-branch") checkedOut.set(workspace, branch.trim());
      if (start !== "later") Object.assign(summary, { branch: checkedOut.get(workspace), target: "main" });
      return summary;
    },
    create_stream: ({ title, repo }) => {
      const now = Date.now();
      const summary = blankSummary(uuid(), title.trim(), now);
      const project = [...projects.values()].find((p) => p.workspaces.some((w) => w.path === repo));
      if (repo) {
        summary.repo = repo;
        summary.project = project ? project.id : "path:" + repo;
      }
      if (project) project.streams += 1;
      streams.set(summary.id, { summary, events: [] });
      record(summary.id, { kind: "stream_meta", text: summary.title });
      changed(summary.id);
      return summary;
    },
    stream_page: ({ stream, query }) => streamPage(stream, query ?? {}),
    stream_events: ({ stream }) => streamOf(stream).events,
    stream_busy: ({ stream }) => busy.has(stream),
    agent_activity: ({ stream }) => activity(stream),
    undoable_turn: ({ stream }) => lastTurnEnd(stream)?.turn ?? null,
    queued_messages: () => [],
    prompt_agent: ({ stream, prompt }) => {
      streamOf(stream);
      if (!prompt.trim()) throw new Error("prompt is empty");
      if (busy.has(stream)) throw new Error("the agent is already working on this stream");
      playTurn(stream, prompt.trim());
      return null;
    },
    follow_up: ({ stream, text }) => {
      commands.prompt_agent({ stream, prompt: text });
      return "started";
    },
    answer_permission: ({ id, option }) => {
      waiting.get(id)?.resolve(option ?? null);
      return null;
    },
    cancel_turn: ({ stream }) => {
      for (const [, wait] of waiting) if (wait.stream === stream) wait.resolve(null);
      return null;
    },
    stream_diff: ({ stream }) => {
      streamOf(stream);
      const diff = setup.diffs?.[stream];
      if (!diff) throw new Error("the stream has no checkout");
      return diff;
    },
    file_text: ({ blob }) => {
      const text = setup.texts?.[blob];
      if (text === undefined) throw new Error("git: no blob " + blob);
      return text;
    },
    review_status: ({ stream }) => reviewStatus(stream),
    review_stream: ({ stream, verdict, note }) => {
      if (!["approve", "request_changes", "revoke"].includes(verdict)) throw new Error("unknown verdict " + verdict);
      verdicts.push({ stream, verdict, note: note?.trim() || null, atMs: Date.now() });
      changed(stream);
      return reviewStatus(stream);
    },
    list_comments: ({ stream }) => commentViews(stream),
    add_comment: ({ stream, anchor, body }) => comment(stream, anchor, body, null),
    reply_comment: ({ stream, parent, body }) => {
      const thread = comments.find((c) => c.id === parent);
      if (!thread) throw new Error("no comment " + parent);
      const reply = comment(stream, thread.anchor, body, thread.parent ?? thread.id);
      changed(stream);
      return reply;
    },
    resolve_comment: ({ stream, id, resolved }) => {
      const found = comments.find((c) => c.id === id);
      if (!found) throw new Error("no comment " + id);
      found.resolvedBy = resolved ? user : null;
      changed(stream);
      const { stream: _, ...view } = found;
      return view;
    },
    why_line: ({ stream }) => {
      streamOf(stream);
      if (!setup.why) throw new Error("the stream has no checkout");
      return setup.why;
    },
    // The next step takes the branch over; the earlier stream stays as a step of it.
    next_step: ({ stream, title }) => {
      const earlier = streamOf(stream).summary;
      if (!earlier.own) throw new Error("only the stream's author starts its next step");
      if (!earlier.branch) throw new Error("the stream has no branch yet");
      if (earlier.landed) throw new Error("the stream has landed; start a new stream for more work");
      if (earlier.earlier) throw new Error("a later step has the branch; start the next step from that one");
      const later = { ...blankSummary(uuid(), title.trim(), Date.now()), project: earlier.project, repo: earlier.repo };
      Object.assign(later, { branch: earlier.branch, target: earlier.target, continues: earlier.id });
      const steps = [...(earlier.steps.length > 0 ? earlier.steps : [earlier.id]), later.id];
      streams.set(later.id, { summary: later, events: [] });
      record(later.id, { kind: "stream_meta", text: later.title });
      for (const id of steps) streamOf(id).summary.steps = steps;
      earlier.earlier = true;
      changed(earlier.id);
      changed(later.id);
      return later;
    },
    post_chat: ({ stream, body }) => {
      if (!body.trim()) throw new Error("message is empty");
      const event = record(stream, { kind: "chat", text: body.trim() });
      changed(stream);
      return event;
    },
  };

  // The Git page of each checkout: its reads from the setup, and the actions
  // that change them as git would.
  const gitOf = (workspace) => {
    let git = gitState.get(workspace);
    if (!git) {
      const given = structuredClone(setup.git?.[workspace] ?? {});
      const status = {
        workspace, branch: checkedOut.get(workspace) ?? "main", head: "a".repeat(40), upstream: null, ahead: 0, behind: 0, files: [],
        branches: [], remote: null, fetchedMs: null, target: null, targetAhead: 0, targetBehind: 0, operation: null,
        operationInfo: null, conflicts: [], stashes: [], rewrittenHere: false, ...given.status,
      };
      git = { branchCommits: { target: status.target, commits: [], onRemote: [] }, lastCommit: null, commitViews: {}, others: {}, submoduleBranches: [], ...given, status };
      gitState.set(workspace, git);
    }
    return git;
  };
  const gitState = new Map();
  let failNextStatus = null;
  // The branch watcher tells the page when git changed the checkout.
  const gitChanged = (workspace) => emit("workspace-changed", commands.workspace_state({ workspace }));
  const newHead = (git) => {
    git.status.head = hex(40);
    return git.status.head;
  };
  const endOperation = (status) => Object.assign(status, { operation: null, operationInfo: null, conflicts: [] });

  const gitReads = {
    workspace_status: ({ workspace }) => {
      const failure = failNextStatus;
      failNextStatus = null;
      if (failure) throw new Error(failure);
      const { status } = gitOf(workspace);
      if (!setup.git?.[workspace]) status.branch = checkedOut.get(workspace) ?? "main";
      return status;
    },
    branch_commits: ({ workspace }) => gitOf(workspace).branchCommits,
    git_last_commit: ({ workspace }) => gitOf(workspace).lastCommit,
    git_commit_view: ({ workspace, commit }) => gitOf(workspace).commitViews[commit] ?? null,
    git_other_branch: ({ workspace, branch }) => {
      const view = gitOf(workspace).others[branch];
      if (!view) throw new Error("git: there is no branch " + branch);
      return view;
    },
    stream_submodule_branches: ({ workspace }) => gitOf(workspace).submoduleBranches,
  };

  const done = (git, was, more = {}) => ({ head: git.status.head, was, keepsFiles: false, conflicts: [], restore: null, root: null, made: null, ...more });
  const gitActions = {
    git_action: ({ workspace, action, branch }) => {
      const git = gitOf(workspace);
      const status = git.status;
      const open = status.conflicts.filter((c) => !c.resolved);
      if (action === "continue") {
        if (open.length) throw new Error("conflicts are left in " + open[0].path);
        endOperation(status);
        newHead(git);
      } else if (action === "abort") {
        endOperation(status);
      } else if (action === "fetch") {
        status.fetchedMs = Date.now();
      } else if (action === "push" || action === "force-push") {
        Object.assign(status, { ahead: 0, behind: 0, rewrittenHere: false, upstream: status.upstream ?? status.remote?.name + "/" + status.branch });
      } else if (action === "pull" || action === "pull-rebase") {
        status.behind = 0;
        newHead(git);
      } else if (action === "switch" || action === "create") {
        status.branch = branch.replace(/^[^/]+\//, "");
        checkedOut.set(workspace, status.branch);
      } else if (action !== "delete-branch") {
        throw new Error("unknown action " + action);
      }
      gitChanged(workspace);
      return "";
    },
    git_change: ({ workspace, change }) => {
      const git = gitOf(workspace);
      const status = git.status;
      const was = status.head;
      if (change.kind === "take-side") {
        const conflict = status.conflicts.find((c) => c.path === change.path);
        if (!conflict) throw new Error("git: " + change.path + " is not in conflict");
        Object.assign(conflict, { resolved: true, conflicts: 0, state: "UU" });
      } else if (change.kind === "stash") {
        status.stashes.unshift({ id: hex(40), branch: status.branch, timeMs: Date.now(), message: "On " + status.branch + ": set aside" });
        status.files = [];
      } else if (change.kind === "skip" || change.kind === "finish-conflicts") {
        endOperation(status);
      } else {
        newHead(git);
      }
      gitChanged(workspace);
      return done(git, was);
    },
    git_rebase: ({ workspace, onto }) => {
      const git = gitOf(workspace);
      git.status.targetBehind = 0;
      newHead(git);
      gitChanged(workspace);
      return "Rebased onto " + onto;
    },
    git_update_submodules: ({ workspace, paths }) => {
      const git = gitOf(workspace);
      git.status.files = git.status.files.filter((f) => !paths.includes(f.path));
      gitChanged(workspace);
      return "";
    },
    git_push_repos: ({ workspace }) => {
      const git = gitOf(workspace);
      git.submoduleBranches = git.submoduleBranches.map((b) => ({ ...b, ahead: 0, pushed: b.branch !== null }));
      git.status.ahead = 0;
      return "Pushed";
    },
    git_commit: ({ workspace, message }) => {
      if (!message.trim()) throw new Error("message is empty");
      const git = gitOf(workspace);
      git.status.files = [];
      git.status.ahead += 1;
      const sha = newHead(git);
      gitChanged(workspace);
      return sha;
    },
    git_commit_repos: ({ workspace, selections }) => {
      const git = gitOf(workspace);
      git.status.files = [];
      const made = selections.map((s) => ({ submodule: s.submodule, sha: hex(40), branch: git.status.branch }));
      newHead(git);
      gitChanged(workspace);
      return made;
    },
    git_amend: ({ workspace }) => {
      const git = gitOf(workspace);
      const was = git.status.head;
      return { sha: newHead(git), was };
    },
    git_undo_amend: ({ workspace, was }) => {
      gitOf(workspace).status.head = was;
      return null;
    },
    git_squash: ({ workspace }) => newHead(gitOf(workspace)),
  };
  Object.assign(commands, gitReads, setup.gitActions === false ? {} : gitActions);
  // As the program answers: the whole size in eight bytes, lowest first, then the bytes asked for.
  if (setup.bytes)
    commands.file_bytes = ({ blob, offset, length }) => {
      const text = setup.bytes[blob];
      if (text === undefined) throw new Error("git: no blob " + blob);
      const all = [...new TextEncoder().encode(text)];
      const size = Array.from({ length: 8 }, (_, at) => Math.floor(all.length / 256 ** at) % 256);
      return [...size, ...all.slice(offset, offset + length)];
    };

  // The team server of the setup, as the program's account and team commands reach it.
  const team = setup.team;
  const server = "http://team.local:8740";
  let signedIn = team?.accounts.find((a) => a.id === team.signedIn) ?? null;
  const view = ({ password: _, ...account }) => ({ disabled: false, ...account });
  const remote = structuredClone(team?.remote ?? []);
  let helpsQueue = true;
  const teamCommands = {
    queue_help: () => helpsQueue,
    set_queue_help: ({ on }) => {
      if (typeof on !== "boolean") throw new Error("invalid args `on` for command `set_queue_help`: expected a boolean");
      helpsQueue = on;
      return null;
    },
    current_account: () => (signedIn ? view(signedIn) : null),
    sync_status: () => (signedIn ? { state: "online", server, streams: remote.length } : { state: "local" }),
    sign_in: ({ url, login, password }) => {
      if (url !== server) throw new Error("cannot reach the team server: error sending request for url (" + url + "/v1/sessions)");
      const found = team.accounts.find((a) => (a.handle === login.toLowerCase() || a.email === login) && a.password === password);
      if (!found) throw new Error("the team server refused: wrong email, handle or password");
      signedIn = found;
      later(1).then(() => emit("sync-status", { state: "online", server, streams: remote.length }));
      return { account: view(found), offline: false };
    },
    sign_up: () => {
      throw new Error("the team server refused: 403 Forbidden: the invitation is not valid");
    },
    sign_out: () => {
      signedIn = null;
      return null;
    },
    remote_streams: () => (signedIn ? structuredClone(remote) : []),
    share_preview: () => [],
    team_accounts: ({ query }) => {
      const words = (query.query ?? "").toLowerCase();
      const found = team.accounts.filter((a) =>
        query.ids ? query.ids.includes(a.id) : [a.name, a.handle, a.email].some((text) => text.toLowerCase().includes(words)),
      );
      return { accounts: found.slice(0, query.limit ?? 50).map(view), total: found.length };
    },
    set_reviewers: ({ stream, invite, uninvite }) => {
      const shared = remote.find((r) => r.id === stream);
      if (!shared) throw new Error("unknown stream " + stream);
      shared.members = [...shared.members.filter((m) => !uninvite.includes(m)), ...invite];
      return null;
    },
  };
  // The server's sections: in review while someone is asked, shared otherwise, until it lands.
  const sectionOf = (r) => (r.landed ? "landed" : r.members.length > 0 ? "review" : "shared");
  Object.assign(teamCommands, {
    browse_streams: ({ query, section, offset }) => {
      const words = query.toLowerCase();
      const prompt = (r) => team.prompts?.[r.id] ?? "";
      const matching = remote.filter(
        (r) => sectionOf(r) === section && (!words || r.title.toLowerCase().includes(words) || prompt(r).toLowerCase().includes(words)),
      );
      const found = words ? matching.filter((r) => prompt(r).toLowerCase().includes(words)).map((r) => ({ stream: r.id, kind: "prompt", snippet: prompt(r) })) : [];
      const pageOf = matching.slice(offset, offset + 20);
      return { streams: structuredClone(pageOf), total: matching.length, more: offset + pageOf.length < matching.length, found };
    },
    follow_stream: ({ stream }) => {
      const shared = remote.find((r) => r.id === stream);
      if (!shared) throw new Error("unknown stream " + stream);
      if (!streams.has(stream)) {
        const summary = { ...blankSummary(stream, shared.title, shared.updatedMs), own: false, branch: shared.branch, target: shared.target, review: shared.review };
        streams.set(stream, { summary, events: [] });
      }
      return null;
    },
    set_hidden: ({ stream, hidden }) => {
      streamOf(stream).summary.hidden = hidden;
      return null;
    },
  });
  // The account and administration routes that the page sends through team_call.
  const invites = [];
  const groups = [];
  let inviteCode = null;
  const routes = [
    ["GET", /^\/v1\/me\/devices$/, () => [{ device: device, label: "this laptop", current: true, signedInMs: Date.now() - 3_600_000, lastUsedMs: Date.now() }]],
    ["PUT", /^\/v1\/me\/profile$/, (body) => Object.assign(signedIn, body) && view(signedIn)],
    ["GET", /^\/v1\/admin\/members\?/, () => {
      const members = team.accounts.map((a) => ({ account: view(a), lastSeenMs: a === signedIn ? Date.now() : null, devices: a === signedIn ? 1 : 0 }));
      const admins = members.filter((m) => m.account.admin).length;
      return { members, total: members.length, counts: { active: members.length, admins, away: 0, deactivated: 0, all: members.length } };
    }],
    ["GET", /^\/v1\/admin\/invites$/, () => structuredClone(invites)],
    ["POST", /^\/v1\/admin\/invites$/, (body) => {
      const invite = { id: uuid(), kind: "invite", note: body.note, expiresMs: Date.now() + 7 * 86_400_000 };
      invites.push(invite);
      return { token: hex(24), invite };
    }],
    ["GET", /^\/v1\/admin\/invite-code$/, () => ({ code: inviteCode })],
    ["POST", /^\/v1\/admin\/invite-code$/, (body) => ({ code: (inviteCode = body.action === "off" ? null : hex(8)) })],
    ["GET", /^\/v1\/groups\?q=/, () => structuredClone(groups)],
    ["POST", /^\/v1\/admin\/groups$/, (body) => {
      const group = { id: uuid(), ...body };
      groups.push(group);
      return group;
    }],
  ];
  const teamCall = ({ method, path, body }) => {
    const route = routes.find(([verb, pattern]) => verb === method && pattern.test(path));
    if (!route) throw new Error("no route " + method + " " + path);
    if (path.startsWith("/v1/admin/") && !signedIn?.admin) throw new Error("only the team's admins may do that");
    return route[2](body);
  };
  if (team) Object.assign(commands, teamCommands, team.calls ? { team_call: teamCall } : {});

  // Landing as the program does it: only a ready plan lands, and the target then is its head.
  const planOf = (stream) => {
    streamOf(stream);
    const plan = setup.landing?.[stream];
    if (!plan) throw new Error("the stream has no checkout");
    return structuredClone(plan);
  };
  const landing = {
    land_plan: ({ stream }) => planOf(stream),
    land_stream: ({ stream, switchAfter }) => {
      if (typeof switchAfter !== "boolean") throw new Error("invalid args `switchAfter`: expected a boolean");
      const plan = planOf(stream);
      if (!plan.ready) throw new Error("not ready to land: " + plan.blockers.join(" "));
      const summary = streamOf(stream).summary;
      summary.landed = true;
      summary.landWhenReady = false;
      intents.delete(stream);
      changed(stream);
      return { landed: plan.head, target: plan.target, switched: switchAfter && plan.onBranch && !plan.dirty };
    },
    land_when_ready: ({ stream, on, switchAfter }) => {
      const summary = streamOf(stream).summary;
      if (summary.landed) throw new Error("the stream has landed already");
      if (!summary.own) throw new Error("only the stream's author lands it");
      if (on === intents.has(stream)) return null;
      if (on) intents.set(stream, { state: "on", target: summary.target, queue: false, switchAfter, reason: null, sinceMs: Date.now(), by: user, note: null });
      else intents.delete(stream);
      summary.landWhenReady = on;
      changed(stream);
      return null;
    },
  };
  if (setup.landing) Object.assign(commands, landing);

  // The queue as the program reaches it on the team server: only a ready stream joins.
  const listing = () => ({ entries: structuredClone(queued) });
  const queueOf = (stream) => {
    const { summary } = streamOf(stream);
    if (!signedIn) throw new Error("the team server is not set up");
    return summary;
  };
  const queueCommands = {
    queue_listing: ({ stream }) => (queueOf(stream), listing()),
    enqueue_stream: ({ stream }) => {
      const summary = queueOf(stream);
      if (!setup.queue.includes(stream)) throw new Error("the policy lands this stream directly, not through the queue");
      const status = reviewStatus(stream);
      const missing = status.gates.filter((g) => g.state !== "pass").map((g) => g.label);
      if (missing.length) throw new Error("not ready for the queue: " + missing.join(", "));
      if (!queued.some((e) => e.stream === stream)) {
        queued.push({
          stream, title: summary.title, owner: signedIn.id, ownerHandle: signedIn.handle, project: summary.project, target: summary.target,
          head: status.head.head, state: "waiting", candidate: null, base: null, after: null, branch: null, enqueuedMs: Date.now(), worker: null,
        });
        leftQueue.delete(stream);
        changed(stream);
      }
      return listing();
    },
    leave_queue: ({ stream }) => {
      queueOf(stream);
      const at = queued.findIndex((e) => e.stream === stream);
      if (at >= 0) {
        queued.splice(at, 1);
        leftQueue.set(stream, `${user} took it out of the queue.`);
        changed(stream);
      }
      return listing();
    },
  };
  if (setup.queue && team) Object.assign(commands, queueCommands);

  // The architecture as the program reads it, held while the test wants to see the reading run.
  const arch = setup.architecture;
  let releaseArchitecture;
  const architectureHeld = new Promise((resolve) => (releaseArchitecture = resolve));
  window.__scripted.releaseArchitecture = () => releaseArchitecture();
  let readingsRunning = 0;
  let progressAt = 0;
  const failIf = (who) => {
    if (arch.fail?.[who] !== undefined) throw new Error(arch.fail[who]);
  };
  const checkoutReading = (workspace) => {
    failIf(workspace);
    const reading = arch.checkouts?.[workspace];
    if (!reading) return { view: { modules: [], edges: [], findings: [], summary: { before: { modules: 0, edges: 0, cycles: 0 }, after: { modules: 0, edges: 0, cycles: 0 }, modulesAdded: 0, modulesRemoved: 0, modulesChanged: 0, edgesAdded: 0, edgesRemoved: 0, newFindings: 0 }, repositories: [] }, code: null, insides: {}, files: {} };
    return reading;
  };
  const streamReading = (stream, turn, scope) => {
    streamOf(stream);
    failIf(stream);
    const key = turn ? "turn:" + turn : scope === "branch" || scope === "since-review" ? scope : "stream";
    const readings = arch.streams?.[stream] ?? {};
    const reading = readings[key] ?? readings["*"];
    if (!reading) throw new Error("the branch has no commits of its own yet");
    return reading;
  };
  const emptyCode = { modules: [], findings: [], undeclared: [], typesBefore: 0, typesAfter: 0, newFindings: 0 };
  const insideOf = (reading, module) => reading.insides?.[module] ?? { ...reading.view, modules: [], edges: [], findings: [] };
  // A policy that names no coverage report, unless the reading says otherwise.
  const crapOf = (reading, module) => structuredClone(reading.crap?.[module ?? ""] ?? { reports: [], command: null, freeUpTo: 8, before: null, after: null });
  const architectureCommands = {
    checkout_architecture: ({ workspace }) => checkoutReading(workspace).view,
    checkout_architecture_code: ({ workspace }) => checkoutReading(workspace).code ?? emptyCode,
    checkout_architecture_inside: ({ workspace, module }) => insideOf(checkoutReading(workspace), module),
    checkout_architecture_file: ({ workspace, path }) => checkoutReading(workspace).files?.[path] ?? null,
    checkout_architecture_crap: ({ workspace, module }) => crapOf(checkoutReading(workspace), module),
    stream_architecture: ({ stream, turn, scope }) => streamReading(stream, turn, scope).view,
    stream_architecture_code: ({ stream, turn, scope }) => streamReading(stream, turn, scope).code ?? emptyCode,
    stream_architecture_inside: ({ stream, turn, scope, module }) => insideOf(streamReading(stream, turn, scope), module),
    stream_architecture_crap: ({ stream, turn, scope, module }) => crapOf(streamReading(stream, turn, scope), module),
    stream_architecture_file: ({ stream, turn, scope, path, before }) => {
      if (typeof before !== "boolean") throw new Error("invalid args `before`: expected a boolean");
      return streamReading(stream, turn, scope).files?.[path] ?? null;
    },
    architecture_progress: () => {
      if (readingsRunning === 0 || !arch.progress?.length) return null;
      const step = arch.progress[Math.min(progressAt, arch.progress.length - 1)];
      progressAt += 1;
      return structuredClone(step);
    },
    languages: () => structuredClone(arch.languages ?? []),
  };
  const READINGS = new Set(["checkout_architecture", "checkout_architecture_code", "stream_architecture", "stream_architecture_code"]);
  const heldReading = (command) => {
    if (!arch?.hold || !READINGS.has(command)) return null;
    readingsRunning += 1;
    return architectureHeld.then(() => (readingsRunning -= 1));
  };
  if (arch) Object.assign(commands, architectureCommands);

  const handler = {
    postMessage(message) {
      const { command, args = {} } = JSON.parse(message);
      calls.push({ command, args });
      let reply;
      try {
        if (!commands[command]) {
          unknown.add(command);
          reply = { error: `Command ${command} not found` };
        } else {
          reply = { ok: commands[command](args) ?? null };
        }
      } catch (error) {
        reply = { error: error.message };
      }
      // The program answers after the call returns, never inside it.
      const held =
        command === "workspace_status" && setup.holdStatus ? statusHeld : command === "stream_diff" && setup.holdDiff ? diffHeld : heldReading(command);
      return Promise.all([later(1), held]).then(() => {
        window.__scripted.heardAt = performance.now();
        return JSON.stringify(reply);
      });
    },
  };
  window.webkit = { messageHandlers: { quorvell: handler } };
}
