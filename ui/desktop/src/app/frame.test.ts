import { beforeEach, describe, expect, it } from "vitest";

import { allowsContextMenu, rootElement, suppressContextMenu } from "./bootstrap";
import { askAnywhereHint, emptyHint, type EmptyFacts } from "./emptyHint";
import type { Tab } from "../model/app";
import { pageOf, shownTabs, type Page, type TabFacts } from "./tabs";

describe("tabs", () => {
  const facts = (change: Partial<TabFacts>): TabFacts => ({
    workspace: "/w",
    unplaced: false,
    browsing: false,
    guideOpen: false,
    hasGit: true,
    hasHistory: true,
    hasArchitecture: true,
    canPlace: true,
    ...change,
  });

  it.each([
    ["an open checkout", {}, ["stream", "git", "history", "architecture"]],
    ["a backend without history or architecture", { hasHistory: false, hasArchitecture: false }, ["stream", "git"]],
    ["no Git view", { hasGit: false }, ["stream", "history", "architecture"]],
    ["nothing to show but the stream", { hasGit: false, hasHistory: false, hasArchitecture: false }, []],
    ["an unplaced stream", { workspace: null, unplaced: true }, ["stream", "git"]],
    ["an unplaced stream without the dialogs of its panel", { workspace: null, unplaced: true, canPlace: false }, []],
    ["no checkout", { workspace: null }, []],
    ["team streams open", { browsing: true }, []],
    ["the guide open", { guideOpen: true }, []],
  ])("with %s: %j", (_, change, tabs) => expect(shownTabs(facts(change))).toEqual(tabs));

  it.each([
    ["the guide over everything", { guideOpen: true, browsing: true, tab: "git" }, "guide"],
    ["team streams", { browsing: true }, "team"],
    ["the no-repository panel on an unplaced stream's Git tab", { unplaced: true, tab: "git" }, "unplaced"],
    ["the Git page", { tab: "git" }, "git"],
    ["the stream on the Git tab without a Git view", { tab: "git", hasGit: false }, "stream"],
    ["the stream on an unplaced stream's Git tab without the panel's dialogs", { unplaced: true, tab: "git", canPlace: false }, "stream"],
    ["the architecture page", { tab: "architecture" }, "architecture"],
    ["history where there is no architecture", { tab: "architecture", hasArchitecture: false }, "history"],
    ["the stream when a tab has nothing to show", { tab: "git", workspace: null }, "stream"],
    ["the empty state without a stream", { hasCurrent: false }, "empty"],
  ] as [string, Partial<TabFacts & { tab: Tab; hasCurrent: boolean }>, Page][])("shows %s", (_, change, page) =>
    expect(pageOf({ ...facts({}), tab: "stream", hasCurrent: true, ...change })).toBe(page),
  );
});

describe("empty-state hint", () => {
  const facts = (change: Partial<EmptyFacts>): EmptyFacts => ({
    web: false,
    signedIn: false,
    canStartProjects: true,
    project: "p1",
    workspace: "/w",
    wsState: { workspace: "/w", branch: "main", target: null, stream: "s1" },
    ...change,
  });

  it.each([
    ["the web, signed in", { web: true, signedIn: true }, "Pick a stream from the sidebar, or find any stream on the server in Team streams."],
    ["the web, signed out", { web: true, project: null }, "Sign in to see the streams you review."],
    ["no project", { project: null }, "Ask the agent below, such as to clone a project or start a new one, or start a stream in a folder you have."],
    ["no project and no way to start one", { project: null, canStartProjects: false }, "Open a git checkout to start."],
    ["a branch without a stream", { wsState: { workspace: "/w", branch: "feature", target: null, stream: null } }, "No stream on feature yet."],
    ["a detached HEAD without a stream", { wsState: { workspace: "/w", branch: null, target: null, stream: null } }, "No stream on this checkout's detached HEAD yet."],
    ["a checkout not read yet", { wsState: null }, "Pick a stream, or start one."],
    ["a checkout with its stream", {}, "Pick a stream, or start one."],
  ])("for %s", (_, change, hint) => expect(emptyHint(facts(change))).toBe(hint));

  it.each([
    ["no project", null, "Ask the agent anything (Ctrl+Enter): to clone a project or start a new one, or just to talk. It starts a stream with no project yet."],
    ["a project open", "App", "Ask the agent anything (Ctrl+Enter): it starts a stream of its own, outside App. New stream… starts one in App."],
  ])("has its message box speak of %s", (_, project, hint) => expect(askAnywhereHint(project)).toBe(hint));
});

describe("bootstrap", () => {
  beforeEach(() => {
    document.body.innerHTML = `<div id="root"><p>text</p><input /><textarea></textarea><div contenteditable="true"><b>rich</b></div><div contenteditable="false">fixed</div></div>`;
  });

  it.each([
    ["p", false],
    ["input", true],
    ["textarea", true],
    ["b", true],
    ['[contenteditable="false"]', false],
  ])("the menu on %s opens: %s", (selector, opens) => {
    const stop = suppressContextMenu();
    const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    document.querySelector(selector)!.dispatchEvent(event);
    stop();
    expect([event.defaultPrevented, allowsContextMenu(document.querySelector(selector))]).toEqual([!opens, opens]);
  });

  it("stops without a root element", () => {
    expect(rootElement().id).toBe("root");
    document.body.innerHTML = "";
    expect(() => rootElement()).toThrow("missing #root");
  });
});
