import { describe, expect, it } from "vitest";
import type { StreamSummary, WorkspaceState } from "../../model/types";
import { askBlocked } from "./askBlocked";
import { makeStream } from "./testModel";

const onBranch = (branch: string | null): WorkspaceState => ({ workspace: "/work/app", branch, target: null, stream: null });

describe("askBlocked", () => {
  const cases: {
    name: string;
    stream: Partial<StreamSummary>;
    active?: Partial<StreamSummary>;
    workspace?: string | null;
    wsState?: WorkspaceState | null;
    expected: string | null;
  }[] = [
    { name: "a teammate's stream", stream: { own: false, earlier: true }, expected: null },
    {
      name: "an earlier step",
      stream: { earlier: true },
      active: { id: "s2", title: "Build it" },
      expected: "“Build it” has the branch now: ask there, or make this the active step again.",
    },
    {
      name: "an earlier step whose active step is unknown",
      stream: { earlier: true },
      expected: "“The active step” has the branch now: ask there, or make this the active step again.",
    },
    {
      name: "the checkout on another branch",
      stream: {},
      wsState: onBranch("main"),
      expected: "The agent works in the checkout, which is on main: switch to fix-parser first.",
    },
    {
      name: "the checkout on a detached HEAD",
      stream: {},
      wsState: onBranch(null),
      expected: "The agent works in the checkout, which is on a detached HEAD: switch to fix-parser first.",
    },
    { name: "the checkout on the stream's branch", stream: {}, wsState: onBranch("fix-parser"), expected: null },
    { name: "another checkout open", stream: {}, workspace: "/work/other", wsState: { ...onBranch("main"), workspace: "/work/other" }, expected: null },
    { name: "a landed stream", stream: { landed: true }, wsState: onBranch("main"), expected: null },
    { name: "a stream without a branch", stream: { branch: null }, wsState: onBranch("main"), expected: null },
    { name: "the checkout's state not known yet", stream: {}, wsState: null, expected: null },
  ];

  for (const { name, stream, active, workspace, wsState, expected } of cases) {
    it(name, () => {
      const place = { workspace: workspace === undefined ? "/work/app" : workspace, wsState: wsState ?? null };
      expect(askBlocked(makeStream(stream), active ? makeStream(active) : null, place)).toBe(expected);
    });
  }
});
