import { cleanup, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { Backend } from "../model/app";
import { BranchLog, type BranchLogProps } from "./BranchLog";
import { statusView } from "./fixtures";
import type { CommitView } from "./types";

afterEach(cleanup);

const commit = (sha: string, more: Partial<CommitView> = {}): CommitView => ({
  sha: sha.padEnd(40, "0"),
  short: sha.slice(0, 7),
  subject: "subject " + sha,
  author: "Ada",
  timeMs: 1_700_000_000_000,
  committedMs: 1_700_000_000_000,
  streams: [],
  ...more,
});

const backend = (more: Partial<Backend> = {}): Backend => ({ kind: "desktop", subscribe: () => () => undefined, ...more }) as Backend;

function mount(more: Partial<BranchLogProps> = {}) {
  const props: BranchLogProps = {
    status: statusView(),
    branchCommits: null,
    lastCommit: null,
    submoduleBranches: [],
    backend: backend(),
    acts: null,
    gitStream: null,
    does: null,
    onError: vi.fn(),
    onTyping: vi.fn(),
    onOpenFile: vi.fn(),
    onOpenStream: vi.fn(),
    onRefresh: vi.fn(),
    ...more,
  };
  return { props, ...render(<BranchLog {...props} />) };
}

describe("the branch log", () => {
  it("lists the commits newest first with their stream badges", () => {
    mount({
      status: statusView({ workspace: "/w/log1", target: "origin/main", branch: "topic", head: "c".padEnd(40, "0") }),
      branchCommits: { target: "origin/main", commits: [commit("a"), commit("b", { streams: [{ id: "s1", title: "Parser" }] }), commit("c")], onRemote: [] },
      backend: backend({ gitCommitView: vi.fn() }),
    });
    const list = screen.getByRole("list", { name: "The branch's commits" });
    expect(within(list).getAllByRole("button", { name: /subject/ }).map((b) => b.textContent)).toEqual(["c subject c", "b subject b", "a subject a"]);
    expect(screen.getByRole("button", { name: "◆ Parser" })).toBeTruthy();
  });
});
