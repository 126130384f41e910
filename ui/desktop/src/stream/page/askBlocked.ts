// Why the agent of one's own stream cannot be asked from here, and the checkout
// state behind it. Pure, so the header and the message box agree.

import type { StreamSummary, WorkspaceState } from "../../model/types";

export interface CheckoutPlace {
  workspace: string | null;
  wsState: WorkspaceState | null;
}

// The open checkout's branch (null for a detached HEAD) when it is this stream's
// folder and sits on another branch than the stream's; undefined otherwise.
export function checkoutOffBranch(stream: StreamSummary, place: CheckoutPlace): string | null | undefined {
  const { workspace, wsState } = place;
  if (!stream.branch || stream.landed || !stream.repo) return undefined;
  if (stream.repo !== workspace || !wsState || wsState.workspace !== workspace) return undefined;
  return wsState.branch === stream.branch ? undefined : wsState.branch;
}

export function askBlocked(stream: StreamSummary, activeStep: StreamSummary | null, place: CheckoutPlace): string | null {
  if (!stream.own) return null;
  if (stream.earlier) {
    return "“" + (activeStep?.title || "The active step") + "” has the branch now: ask there, or make this the active step again.";
  }
  const off = checkoutOffBranch(stream, place);
  if (off === undefined) return null;
  return "The agent works in the checkout, which is on " + (off ?? "a detached HEAD") + ": switch to " + stream.branch + " first.";
}
