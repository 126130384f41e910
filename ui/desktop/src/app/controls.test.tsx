// Every control shows only where what it calls is there: a backend method the
// program serves, or a dialog or view the page draws. Each case renders its view
// without that and with it.

import { cleanup, render, screen } from "@testing-library/react";
import type { ReactElement } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { statusView } from "../git/fixtures";
import type { AppModel } from "../model/app";
import { CheckoutPicker } from "../sidebar/CheckoutPicker";
import { Sidebar } from "../sidebar/Sidebar";
import { BranchGoneCard } from "../stream/page/BranchGoneCard";
import { NeedsCheckoutCard } from "../stream/page/NeedsCheckoutCard";
import { StreamHeader } from "../stream/page/StreamHeader";
import { StreamPageView } from "../stream/page/StreamPageView";
import { makeModel, makeStream } from "../stream/page/testModel";
import { EmptyState } from "./EmptyState";
import { GitBanner } from "./GitBanner";
import { MainArea } from "./MainArea";

vi.mock("../stream/transcript/Transcript", () => ({ Transcript: () => null }));

// Every section of the sidebar open, Landed too.
beforeEach(() => localStorage.setItem("sidebar-folded", "[]"));
afterEach(cleanup);

type Layers = Parameters<typeof makeModel>[0] & object;

// The layers of `needs` go over those of `base`, one level deep.
const over = (base: Layers, needs: Layers): Layers => {
  const below = base as Record<string, object | undefined>;
  const merged: Record<string, object | undefined> = { ...below };
  for (const [key, value] of Object.entries(needs as Record<string, object>)) merged[key] = { ...below[key], ...value };
  return merged as Layers;
};

const landed = makeStream({ id: "l1", title: "Shipped", landed: true });
const noProject = makeStream({ repo: null, project: null, branch: null, target: null });
const gitProblem = { version: null, problem: "missing", detail: null, needed: "2.38" };
const signedIn = { account: { account: { id: "u1", handle: "ada" } } };
const gitStatus = { checkout: { status: statusView() }, backend: { workspaceStatus: vi.fn() } };
// Stands in for a view of the main area still to come.
const page = () => null;

// `what` names the case where the control's own name does not tell it apart.
const cases: { control: string; what?: string; view(model: AppModel): ReactElement; base?: Layers; needs: Layers }[] = [
  {
    control: "Git",
    what: "Git, with its status command served",
    view: (m) => <MainArea model={m} />,
    base: { stream: { current: makeStream() }, backend: { workspaceStatus: vi.fn() } },
    needs: { views: { git: page } },
  },
  {
    control: "Git",
    what: "Git, with its view drawn",
    view: (m) => <MainArea model={m} />,
    base: { stream: { current: makeStream() }, views: { git: page } },
    needs: { backend: { workspaceStatus: vi.fn() } },
  },
  {
    control: "History",
    what: "History, with its command served",
    view: (m) => <MainArea model={m} />,
    base: { stream: { current: makeStream() }, backend: { history: vi.fn() } },
    needs: { views: { history: page } },
  },
  {
    control: "Architecture",
    what: "Architecture, with its view drawn",
    view: (m) => <MainArea model={m} />,
    base: { stream: { current: makeStream() }, views: { architecture: page } },
    needs: { backend: { checkoutArchitecture: vi.fn() } },
  },
  {
    control: "Git",
    what: "Git of an unplaced stream",
    view: (m) => <MainArea model={m} />,
    base: { nav: { workspace: null }, stream: { current: noProject, unplaced: true } },
    needs: { dialogs: { openWhere: vi.fn() } },
  },
  {
    control: "Open the Git view",
    view: (m) => <CheckoutPicker model={m} onManage={vi.fn()} />,
    base: gitStatus,
    needs: { views: { git: page } },
  },
  { control: "User guide", view: (m) => <Sidebar model={m} />, needs: { views: { guide: page } } },
  {
    control: "Every stream on the team server: in review, shared and landed",
    what: "Team streams",
    view: (m) => <Sidebar model={m} />,
    base: signedIn,
    needs: { views: { team: page }, backend: { browseStreams: vi.fn(), followStream: vi.fn(), setHidden: vi.fn() } },
  },
  { control: "Sign in to the team", view: (m) => <Sidebar model={m} />, needs: { dialogs: { openAccount: vi.fn() } } },
  {
    control: "Update available: 0.2.0",
    view: (m) => <Sidebar model={m} />,
    base: { updates: { update: "0.2.0" }, dialogs: { openAccount: vi.fn() } },
    needs: { backend: { downloadInstaller: vi.fn() } },
  },
  { control: "Report a bug or an idea", view: (m) => <Sidebar model={m} />, needs: { backend: { openUrl: vi.fn() } } },
  { control: "Notifications", view: (m) => <Sidebar model={m} />, needs: { backend: { showNotice: vi.fn() } } },
  {
    control: "New stream…",
    view: (m) => <EmptyState model={m} />,
    base: { nav: { project: null }, backend: { startProject: vi.fn() } },
    needs: { backend: { createStream: vi.fn() } },
  },
  {
    control: "Ask agent",
    view: (m) => <EmptyState model={m} />,
    base: { nav: { project: null }, backend: { startProject: vi.fn(), createStream: vi.fn() } },
    needs: { backend: { promptAgent: vi.fn() } },
  },
  {
    control: "Hide Shipped from the sidebar",
    view: (m) => <Sidebar model={m} />,
    base: { nav: { streams: [landed] } },
    needs: { backend: { setHidden: vi.fn() } },
  },
  { control: "Get Git", view: (m) => <GitBanner model={m} problem={gitProblem} />, needs: { backend: { openUrl: vi.fn() } } },
  {
    control: "Create a git repository…",
    view: (m) => <MainArea model={m} />,
    base: { nav: { tab: "git", workspace: null }, stream: { current: noProject, unplaced: true } },
    needs: { dialogs: { openWhere: vi.fn() } },
  },
  {
    control: "Work in a checkout…",
    view: (m) => <StreamHeader model={m} stream={noProject} />,
    base: { backend: { startProject: vi.fn() } },
    needs: { dialogs: { openWhere: vi.fn() } },
  },
  {
    control: "Switch to fix-parser",
    view: (m) => <StreamHeader model={m} stream={makeStream()} />,
    base: { nav: { wsState: { workspace: "/work/app", branch: "main", target: null, stream: null } } },
    needs: { backend: { gitAction: vi.fn() } },
  },
  { control: "Rename", view: (m) => <StreamHeader model={m} stream={makeStream()} />, needs: { backend: { renameStream: vi.fn() } } },
  {
    control: "Delete stream…",
    view: (m) => <BranchGoneCard model={m} stream={makeStream({ branchGone: true })} />,
    base: { backend: { removeStream: vi.fn() } },
    needs: { dialogs: { openRemoval: vi.fn() } },
  },
  { control: "Get the project…", view: (m) => <NeedsCheckoutCard model={m} />, needs: { dialogs: { getProject: vi.fn() } } },
  {
    control: "Post note",
    view: (m) => <StreamPageView model={m} />,
    base: { stream: { current: makeStream() } },
    needs: { backend: { postChat: vi.fn() } },
  },
  {
    control: "Stop agent",
    view: (m) => <StreamPageView model={m} />,
    base: { stream: { current: makeStream() }, activity: { busy: { s1: true } }, backend: { promptAgent: vi.fn() } },
    needs: { backend: { cancelTurn: vi.fn() } },
  },
];

describe("a control without what it calls", () => {
  it.each(cases.map((c) => ({ ...c, what: c.what ?? c.control })))("$what shows only with it", ({ control, view, base = {}, needs }) => {
    // Buttons and tabs are found by their name or, for the title, by what hovering says.
    const find = () =>
      screen.queryByRole("button", { name: control }) ?? screen.queryByRole("tab", { name: control }) ?? screen.queryByTitle(control, { exact: true });
    const without = render(view(makeModel(base)));
    expect(find(), "without").toBeNull();
    without.unmount();
    render(view(makeModel(over(base, needs))));
    expect(find(), "with").not.toBeNull();
  });
});
