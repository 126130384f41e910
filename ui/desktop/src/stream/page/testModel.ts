// Fixtures for the stream page's tests: a stream summary and an application model
// whose controllers are inert stubs, with the parts a test cares about laid over.
// Fields a test does not lay over and the stubs lack stay undefined.

import { vi } from "vitest";
import type {
  AccountState,
  Actions,
  Activity,
  AppModel,
  Backend,
  Checkout,
  Content,
  CurrentStream,
  Dialogs,
  Errors,
  Failures,
  Nav,
  NewStream,
  Panels,
  Permissions,
  Reveal,
  Sessions,
  Start,
  Updates,
} from "../../model/app";
import type { Changes } from "../../model/useChanges";
import type { StreamSummary } from "../../model/types";

export function makeStream(fields: Partial<StreamSummary> = {}): StreamSummary {
  return {
    id: "s1",
    title: "Fix the parser",
    project: "p1",
    repo: "/work/app",
    eventCount: 0,
    updatedMs: 0,
    own: true,
    branch: "fix-parser",
    target: "origin/main",
    landed: false,
    landWhenReady: false,
    branchGone: false,
    hidden: false,
    review: null,
    checkout: null,
    lastResultMs: null,
    lastPeerMs: null,
    createdMs: 0,
    continues: null,
    steps: [],
    earlier: false,
    unlinked: [],
    waits: [],
    ...fields,
  };
}

const done = () => Promise.resolve(true);

type Layers = {
  [K in keyof AppModel]?: AppModel[K] extends (...args: never[]) => unknown
    ? AppModel[K]
    : AppModel[K] extends unknown[] | Map<unknown, unknown>
      ? AppModel[K]
      : AppModel[K] extends object
        ? Partial<AppModel[K]>
        : AppModel[K];
};

export function makeModel(layers: Layers = {}): AppModel {
  const backend = { kind: "desktop", subscribe: () => () => undefined, ...layers.backend } as Backend;
  const guard = async (task: () => unknown) => {
    try {
      await task();
      return true;
    } catch {
      return false;
    }
  };
  const model: AppModel = {
    backend,
    views: { ...layers.views },
    showActivity: false,
    errors: { error: null, setError: vi.fn(), guard: vi.fn(guard), ...layers.errors } as Errors,
    nav: {
      streams: [],
      projects: [],
      projectsKnown: true,
      project: "p1",
      workspace: "/work/app",
      selected: "s1",
      tab: "stream",
      browsing: false,
      guideOpen: false,
      wsState: null,
      refreshStreams: vi.fn(done),
      adoptWorkspace: vi.fn(),
      leaveStream: vi.fn(async () => undefined),
      openStream: vi.fn(),
      showStream: vi.fn(),
      pickProject: vi.fn(),
      forgetWorkspaces: vi.fn(done),
      forgetProject: vi.fn(done),
      setProject: vi.fn(),
      setWorkspace: vi.fn(),
      setSelected: vi.fn(),
      setTab: vi.fn(),
      setBrowsing: vi.fn(),
      setGuideOpen: vi.fn(),
      on: {},
      ...layers.nav,
    } as Nav,
    activity: {
      activity: {},
      busy: {},
      seen: {},
      seenSince: 0,
      refreshActivity: vi.fn(),
      markSeen: vi.fn(),
      markBusy: vi.fn(),
      on: {},
      ...layers.activity,
    } as Activity,
    checkout: { status: null, refresh: vi.fn(), on: {}, ...layers.checkout } as Checkout,
    content: {
      stream: "s1",
      events: [],
      earlier: [],
      known: [],
      hasEarlier: false,
      loadEarlier: vi.fn(),
      whole: null,
      wantWhole: vi.fn(),
      live: [],
      undoable: null,
      comments: null,
      review: null,
      setReview: vi.fn(),
      personal: null,
      queue: null,
      setQueue: vi.fn(),
      loadingStream: null,
      reloadEvents: vi.fn(async () => undefined),
      madeByPath: new Map(),
      explainKnown: new Map(),
      on: {},
      ...layers.content,
    } as Content,
    failures: { failures: {}, dismiss: vi.fn(), on: {}, ...layers.failures } as Failures,
    stream: {
      current: null,
      unplaced: false,
      activeStep: null,
      unlinkedOther: null,
      checkoutStream: null,
      gitStream: null,
      followed: null,
      source: null,
      needsCheckout: false,
      ...layers.stream,
    } as CurrentStream,
    account: {
      sync: { state: "local" },
      account: null,
      setAccount: vi.fn(),
      accountKnown: true,
      remote: [],
      remoteById: new Map(),
      recentPeople: [],
      refreshRemote: vi.fn(),
      me: "ada",
      on: {},
      ...layers.account,
    } as AccountState,
    updates: {
      downloads: { version: null, files: [] },
      appVersion: null,
      relay: null,
      update: null,
      releaseOut: null,
      serverBehind: null,
      ...layers.updates,
    } as Updates,
    sessions: {
      sessions: {},
      dropSession: vi.fn(),
      setOption: vi.fn(done),
      setAgent: vi.fn(done),
      setAgents: vi.fn(),
      on: {},
      ...layers.sessions,
    } as Sessions,
    permissions: { all: [], pending: null, answer: vi.fn(done), on: {}, ...layers.permissions } as Permissions,
    dialogs: {
      removing: null,
      setRemoving: vi.fn(),
      where: null,
      setWhere: vi.fn(),
      accountOpen: false,
      accountTab: "you",
      showAccount: vi.fn(),
      closeAccount: vi.fn(),
      getting: false,
      checkoutLog: [],
      closeGetProject: vi.fn(),
      on: {},
      ...layers.dialogs,
    } as Dialogs,
    gitProblem: null,
    newStream: {
      open: false,
      initialFolder: null,
      preset: null,
      place: null,
      openNewStream: vi.fn(),
      openNewStreamWith: vi.fn(),
      close: vi.fn(),
      startStream: vi.fn(done),
      startStreamInCheckout: vi.fn(done),
      startStreamInFolder: vi.fn(done),
      startStreamAnywhere: vi.fn(done),
      ...layers.newStream,
    } as NewStream,
    start: { openFolder: vi.fn(done), askAnywhere: vi.fn(done), moveStreamTo: vi.fn(done), ...layers.start } as Start,
    actions: {
      streamWork: null,
      queued: {},
      directions: {},
      takeBack: vi.fn(() => []),
      prompt: vi.fn(done),
      ask: vi.fn(done),
      followUp: vi.fn(done),
      dropQueued: vi.fn(done),
      note: vi.fn(done),
      undo: vi.fn(done),
      rename: vi.fn(done),
      hide: vi.fn(done),
      follow: vi.fn(done),
      addFromTeam: vi.fn(done),
      openFromTeam: vi.fn(done),
      on: {},
      ...layers.actions,
    } as Actions,
    reveal: { reveal: null, bringUp: vi.fn(), ...layers.reveal } as Reveal,
    changes: {
      changes: null,
      tucked: null,
      historyAsk: null,
      scopesOf: vi.fn(() => ["stream" as const]),
      showChanges: vi.fn(),
      showTurn: vi.fn(),
      showWorktree: vi.fn(),
      reloadChanges: vi.fn(),
      tuck: vi.fn(),
      untuck: vi.fn(),
      fileHistory: vi.fn(),
      close: vi.fn(),
      on: {},
      ...layers.changes,
    } as Changes,
    changesPanel: true,
    setChangesPanel: vi.fn(),
    panels: {
      sidebarShown: 280,
      changesShown: 260,
      resizing: null,
      setResizing: vi.fn(),
      nudgeSidebar: vi.fn(),
      nudgeChanges: vi.fn(),
      ...layers.panels,
    } as Panels,
    theme: "system",
    setTheme: vi.fn(),
    keptGone: [],
    keepGone: vi.fn(),
    batchUpdate: (update) => update(),
  };
  for (const key of ["showActivity", "gitProblem", "changesPanel", "theme", "keptGone"] as const) {
    if (layers[key] !== undefined) Object.assign(model, { [key]: layers[key] });
  }
  return model;
}
