// Team mode of the demo backend: plain mode's methods with a team's day in
// place of an empty setup, signed in to a sample team server as rowan.

import type { GitChange } from "../git/acts";
import type { CommitView } from "../history/historyRows";
import type { Backend } from "../model/app";
import type { StepView } from "../diff/types";
import { architectureMethods, packedArchitecture, type ArchitectureFile } from "./architecture/read";
import workbenchArchitectureUrl from "./architecture/workbenchArchitecture.json.gz?url";
import type { TeamSetup } from "./choose";
import { TeamAdmin } from "./admin";
import { startBusy, type BusySimulation } from "./busy";
import { measured, newCounter, type IpcCounter } from "./ipc";
import { buildDemo } from "./memory";
import { commitsPage, queryWords, type HistoryAsk } from "./search";
import { gitActionAnswer } from "./refusals";
import { bigArchitecture, NO_ARCHITECTURE, reviewEntry, teamLanguages } from "./teamArchitecture";
import { BRANCH_COMMITS, CONFLICTS, TeamCheckout } from "./teamGit";
import {
  bigStream,
  ME,
  OWN,
  ownDiff,
  REVIEW,
  reviewDiff,
  reviewSteps,
  SERVER,
  sha,
  sharedStreams,
  smallStreams,
  STUCK,
  STUCK_REASON,
  TEAMMATE,
  teamHistory,
  teamProjects,
  teamStreams,
  WORKBENCH,
} from "./teamSample";

declare global {
  interface Window {
    quorvellIpc?: IpcCounter;
  }
}

// Commits whose subject, hash and author hold every word of the query, or that
// belong to a stream whose text does; narrowed by author, time and streams.
export function searchHistory(commits: readonly CommitView[], streamText: (id: string) => string, query: HistoryAsk) {
  const words = queryWords(query.text ?? "");
  const streamMatches = (id: string) => words.length > 0 && words.every((word) => streamText(id).includes(word));
  const page = commitsPage(commits, query, streamMatches);
  const streams = new Map<string, { id: string; title: string }>();
  if ((query.cursor ?? 0) === 0) for (const c of commits) for (const s of c.streams) if (streamMatches(s.id)) streams.set(s.id, s);
  return { ...page, streams: [...streams.values()], offline: false };
}

export interface TeamOptions {
  architecture?: () => Promise<ArchitectureFile>;
}

const workbenchArchitecture = packedArchitecture(workbenchArchitectureUrl);

export function createTeamBackend(setup: TeamSetup, options: TeamOptions = {}): Backend {
  const architecture = options.architecture ?? workbenchArchitecture;
  const now = Date.now();
  const streams = [...teamStreams(now), ...(setup.big ? [bigStream(now), ...smallStreams(now)] : [])];
  const core = buildDemo({ user: ME, seed: { streams, projects: teamProjects(now), comments: [] } });
  const plain = core.methods;
  const { settle, streamOf } = core;
  core.intents.set(STUCK, { on: true, state: "stuck", reason: STUCK_REASON });
  core.reviews.set(STUCK, [{ by: TEAMMATE, verdict: "approve", note: null }]);

  const admin = new TeamAdmin();
  const shared = sharedStreams(now);
  let simulation: BusySimulation | null = null;
  const checkout = new TeamCheckout(setup.big, () => simulation?.written ?? []);
  const titles = [...core.streams.values()].map(({ summary }) => ({ id: summary.id, title: summary.title }));
  const history = teamHistory(setup.big ? 5000 : 302, now, titles.slice(0, 5));
  const branchCommits = setup.big ? teamHistory(300, now, titles.slice(0, 1)).reverse() : BRANCH_COMMITS(now);
  const checkoutState = (workspace: string) => ({ workspace, branch: checkout.branch, target: "origin/main", stream: OWN, branchTaken: true });
  let helpsQueue = true;
  let made: ReturnType<typeof bigArchitecture> | null = null;
  const generated = () => (made ??= bigArchitecture());

  const streamText = (id: string) =>
    core.streams.has(id)
      ? [core.streams.get(id)!.summary.title, ...core.streams.get(id)!.events.map((e) => e.text ?? "")].join(" ").toLowerCase()
      : "";

  const stepsOf = (id: string): StepView[] => (id === REVIEW ? reviewSteps(streamOf(id).events) : (streamOf(id), []));

  const busyAgents = (count: number, first: string | null) => {
    simulation?.stop();
    const candidates = [...core.streams.values()].map((s) => s.summary).filter((s) => s.own && !s.landed && !s.hidden);
    candidates.sort((a, b) => Number(b.id === first) - Number(a.id === first));
    simulation = startBusy(
      {
        record: core.record,
        emit: core.emit,
        busy: core.busy,
        runs: core.runs,
        session: (id) => core.session(id),
        checkout: checkoutState(WORKBENCH),
        exists: (id) => core.streams.has(id),
      },
      candidates.slice(0, count).map((s) => s.id),
    );
    const running = simulation;
    return () => running.stop();
  };

  const team = {
    localUser: () => Promise.resolve(ME),
    workspaceStatus: (workspace: string) => settle(() => checkout.status(workspace)),
    workspaceState: (workspace: string) => settle(() => checkoutState(workspace)),
    streamDiff: (id: string) =>
      settle(() => {
        streamOf(id);
        if (id === REVIEW) return reviewDiff();
        if (id === OWN) return ownDiff();
        return { from: sha(30), to: sha(30), files: [], note: null, submodules: [] };
      }),
    streamSteps: (id: string) => settle(() => stepsOf(id)),
    // The steps that change files, as the commits they were made into.
    streamCommits: (id: string) =>
      settle(() =>
        stepsOf(id)
          .filter((step) => !step.undone && step.diff.files.length > 0)
          .map((step, at): StepView => ({ ...step, key: sha(60 + at), kind: "commit" })),
      ),
    history: (_workspace: string, query: HistoryAsk = {}) => settle(() => searchHistory(history, streamText, query)),
    whyLine: () =>
      settle(() => ({
        commit: history[10],
        base: sha(30).slice(0, 7),
        offline: false,
        asked: { stream: REVIEW, prompt: "Load the scene graph's nodes only when a view first asks for them.", answer: "Nodes now load on first use." },
      })),
    branchCommits: () => settle(() => ({ target: "origin/main", commits: structuredClone(branchCommits), onRemote: [branchCommits[0].sha] })),
    gitLastCommit: () => settle(() => checkout.lastCommit()),
    gitCommitView: (_workspace: string, commit: string) => settle(() => checkout.commitView(commit)),
    gitOtherBranch: (_workspace: string, branch: string) => settle(() => checkout.otherBranch(branch)),
    gitChange: (workspace: string, change: GitChange) =>
      settle(() => {
        const done = checkout.change(change);
        core.emit({ type: "workspace-changed", state: checkoutState(workspace) });
        return done;
      }),
    // As the program does when a rebase would stop: it names the paths and leaves
    // the branch as it was, for the rebase to be started where they can be settled.
    gitRebase: () => settle(() => CONFLICTS.map((c) => c.path)),
    gitAction: (workspace: string, action: string) =>
      settle(() => {
        checkout.action(action);
        core.emit({ type: "workspace-changed", state: checkoutState(workspace) });
        return gitActionAnswer(action);
      }),
    ...architectureMethods(
      async (id, turn) => (setup.big ? generated() : id === REVIEW ? reviewEntry(await architecture(), turn) : (streamOf(id), NO_ARCHITECTURE)),
      async () => (setup.big ? generated() : (await architecture()).checkout.branch),
    ),
    languages: async () => teamLanguages(await architecture()),
    agentActivity: (id: string) =>
      settle(() => {
        const seen = core.activity(id);
        const busy = simulation?.activity.get(id);
        return busy && core.busy.has(id) ? { ...seen, ...busy } : seen;
      }),

    syncStatus: () => settle(() => ({ state: "online", server: SERVER, streams: shared.length })),
    currentAccount: () => settle(() => admin.account()),
    remoteStreams: () => settle(() => structuredClone(shared)),
    browseStreams: (query: string, section: string, offset = 0) =>
      settle(() => {
        const words = queryWords(query);
        const sectionOf = (s: (typeof shared)[number]) => (s.landed ? "landed" : s.members.length > 0 ? "review" : "shared");
        const wanted = section === "landed" || section === "review" ? section : "shared";
        const found = shared.filter(
          (s) => sectionOf(s) === wanted && words.every((word) => (s.title + " " + s.ownerHandle).toLowerCase().includes(word)),
        );
        return { streams: structuredClone(found.slice(offset)), total: found.length, more: false };
      }),
    downloads: () =>
      settle(() => ({
        version: "0.2.0",
        server: SERVER,
        latest: "0.2.0",
        files: [
          { name: "quorvell_0.2.0_amd64.deb", size: 48_200_000, platform: "Linux", url: "" },
          { name: "quorvell-0.2.0.x86_64.rpm", size: 48_900_000, platform: "Linux", url: "" },
          { name: "Quorvell-0.2.0.dmg", size: 61_500_000, platform: "macOS", url: "" },
        ],
      })),
    downloadInstaller: (name: string) => settle(() => ({ path: "/home/" + ME + "/Downloads/" + name, checked: true, signedVersion: "0.2.0" })),
    queueHelp: () => settle(() => helpsQueue),
    setQueueHelp: (on: boolean) => settle(() => void (helpsQueue = on)),
    appVersion: () => settle(() => "0.1.0"),
    relayPath: () => settle(() => "/usr/bin/quorvell-acp"),

    findPeople: (query: Parameters<TeamAdmin["findPeople"]>[0]) => settle(() => admin.findPeople(query)),
    members: (filter: Parameters<TeamAdmin["members"]>[0]) => settle(() => admin.members(filter)),
    deactivateMembers: (ids: string[]) => settle(() => admin.deactivateMembers(ids)),
    changeMember: (id: string, change: Parameters<TeamAdmin["changeMember"]>[1]) => settle(() => admin.changeMember(id, change)),
    findGroups: (text: string) => settle(() => admin.findGroups(text)),
    createGroup: (group: Parameters<TeamAdmin["createGroup"]>[0]) => settle(() => admin.createGroup(group)),
    changeGroup: (id: string, change: Parameters<TeamAdmin["changeGroup"]>[1]) => settle(() => admin.changeGroup(id, change)),
    deleteGroup: (id: string) => settle(() => admin.deleteGroup(id)),
    createInvite: (note: string) => settle(() => admin.createInvite(note)),
    resetLink: (id: string) => settle(() => admin.resetLink(id)),
    invites: () => settle(() => admin.invites()),
    withdrawInvite: (id: string) => settle(() => admin.withdrawInvite(id)),
    inviteCode: () => settle(() => admin.inviteCode()),
    changeInviteCode: (action: string) => settle(() => admin.changeInviteCode(action)),
    changeProfile: (profile: Parameters<TeamAdmin["changeProfile"]>[0]) => settle(() => admin.changeProfile(profile)),
    changePassword: () => settle(() => admin.changePassword()),
    myDevices: () => settle(() => admin.myDevices()),
    signOutDevice: (id: string) => settle(() => admin.signOutDevice(id)),
    // A new password through a reset link: nothing is kept of passwords here.
    resetPassword: () => settle(() => null),
  } satisfies Partial<Backend>;

  // Not one of the page's: the tests start the busy agents with it when they choose.
  const started = { busyAgents: (count: number, first: string | null = null) => settle(() => busyAgents(count, first)) };
  let backend: Backend = { ...plain, ...team, ...started } satisfies Backend;
  if (setup.measure) {
    const counter = newCounter();
    window.quorvellIpc = counter;
    backend = measured(backend, counter);
  }
  if (setup.busy !== null) busyAgents(setup.busy, setup.open);
  return backend;
}
