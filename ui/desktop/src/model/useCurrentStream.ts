// The current stream and the streams related to it, derived from navigation,
// plus where a followed teammate's stream comes from.

import { useEffect, useMemo, useState } from "react";

import type { AccountState, Backend, Checkout, CurrentStream, Nav } from "./app";
import { isWebBackend } from "./kind";
import type { StreamSummary } from "./types";

export interface CurrentStreamDeps {
  backend: Backend;
  nav: Pick<Nav, "streams" | "selected" | "wsState" | "workspace" | "project">;
  account: Pick<AccountState, "account" | "remoteById">;
  // The checkout's git operation names the branch a checkout without a stream works on.
  checkout?: Pick<Checkout, "status">;
}

type Source = Record<string, unknown>;

// A stream is the user's own when it says so or the team server names the account its owner.
export function isMine(stream: StreamSummary, account: CurrentStreamDeps["account"]): boolean {
  if (stream.own) return true;
  const owner = account.remoteById.get(stream.id)?.owner;
  return !!account.account && owner === account.account.id;
}

function operationBranch(status: unknown): string | null {
  const info = (status as { operationInfo?: { branch?: unknown } | null } | null)?.operationInfo;
  return typeof info?.branch === "string" ? info.branch : null;
}

export function deriveCurrent(deps: CurrentStreamDeps): Omit<CurrentStream, "source" | "needsCheckout"> {
  const { backend, nav, account, checkout } = deps;
  const byId = new Map(nav.streams.map((s) => [s.id, s]));
  const current = (nav.selected !== null && byId.get(nav.selected)) || null;
  const mine = current !== null && isMine(current, account);
  const activeStep = current?.earlier ? (current.steps.map((id) => byId.get(id)).find((s) => s && !s.earlier) ?? null) : null;
  const unlinkedOther = (current?.unlinked?.[0] !== undefined && byId.get(current.unlinked[0])) || null;
  const checkoutStream = (nav.wsState?.stream && byId.get(nav.wsState.stream)) || null;
  let gitStream = checkoutStream;
  const branch = operationBranch(checkout?.status);
  if (!gitStream && branch !== null) {
    gitStream =
      nav.streams.find(
        (s) => s.branch === branch && !s.landed && ((nav.workspace !== null && s.repo === nav.workspace) || (nav.project !== null && s.project === nav.project)),
      ) ?? null;
  }
  return {
    current,
    unplaced: mine && !current!.repo && !current!.checkout,
    activeStep,
    unlinkedOther,
    checkoutStream,
    gitStream,
    followed: current !== null && !mine && !isWebBackend(backend) ? current.id : null,
  };
}

export function useCurrentStream(deps: CurrentStreamDeps): CurrentStream {
  const { backend, nav, account, checkout } = deps;
  const derived = useMemo(
    () => deriveCurrent({ backend, nav, account, checkout }),
    // The parts of each controller the derivation reads.
    [backend, nav.streams, nav.selected, nav.wsState, nav.workspace, nav.project, account.account, account.remoteById, checkout?.status],
  );
  const { followed } = derived;
  const [source, setSource] = useState<{ stream: string; source: Source } | null>(null);
  // A stream just followed comes without its events, so its project is learnt
  // only once the sync brings them; a checkout opened meanwhile changes the answer too.
  const project = derived.current?.project ?? null;
  const workspace = nav.workspace;

  useEffect(() => {
    if (!followed || !backend.projectSource) return;
    let live = true;
    backend.projectSource(followed).then(
      (reply: Source) => {
        if (live) setSource({ stream: followed, source: reply });
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [followed, backend, project, workspace]);

  const known = source !== null && source.stream === followed ? source.source : null;
  return useMemo(
    () => ({ ...derived, source: known, needsCheckout: known !== null && known.hasCheckout === false }),
    [derived, known],
  );
}
