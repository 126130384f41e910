// The bar under the next-step card: the branch and its switcher, the operation
// under way or where the branch lands, the stream it belongs to, the remote with
// its fetch time, and the menu of more git actions. A control shows only when
// what it calls is served.

import { memo, useCallback, useMemo } from "react";

import { BranchPicker } from "../app/BranchPicker";
import { statusFacts } from "./facts";
import { DotsMenu, type MenuItem } from "./parts";
import type { BranchView, StatusView } from "./types";

export const OPERATION_WORDS: Record<string, string> = { rebase: "rebasing onto", merge: "merging", "cherry-pick": "picking", revert: "reverting" };

const pad = (n: number) => String(n).padStart(2, "0");
export const clockTime = (ms: number): string => {
  const at = new Date(ms);
  return pad(at.getHours()) + ":" + pad(at.getMinutes());
};

// The remote's address as the bar shows it: never with a user name or token, whatever the program sent.
export const withoutUserInfo = (url: string): string => url.replace(/^([a-z][a-z0-9+.-]*:\/\/)[^/@]*@/i, "$1");

// Every branch but the current one, and no remote branch whose local twin exists.
export function switchable(branches: readonly BranchView[]): BranchView[] {
  const local = new Set(branches.filter((b) => !b.remote).map((b) => b.name));
  return branches.filter((b) => !b.current && !(b.remote && local.has(b.name.slice(b.name.indexOf("/") + 1))));
}

export interface BarActions {
  switchBranch?(branch: string): void;
  newBranch?(): void;
  fetch?(): void;
  refresh(): void;
  takeFrom?(): void;
  setAside?(): void;
  openStream?(): void;
}

export interface BranchBarProps {
  status: StatusView;
  stream: { title: string } | null;
  working: boolean;
  actions: BarActions;
}

export const BranchBar = memo(function BranchBar({ status, stream, working, actions }: BranchBarProps) {
  const facts = statusFacts(status);
  const { resolving, dirty, targetName } = facts;
  const op = status.operationInfo;
  const branches = useMemo(() => switchable(status.branches), [status.branches]);
  const shown = "⎇ " + (status.branch ?? "no branch");
  const { switchBranch, newBranch } = actions;

  const footer = useCallback(
    (close: () => void) =>
      newBranch && (
        <button
          type="button"
          className="small"
          title="A plain branch without a stream; New stream… makes one with a stream"
          onClick={() => {
            close();
            newBranch();
          }}
        >
          New branch…
        </button>
      ),
    [newBranch],
  );

  const menu: MenuItem[] = resolving
    ? []
    : [
        actions.takeFrom && { label: "Take from another branch…", title: "Cherry-pick its commits, or merge it whole", run: actions.takeFrom },
        actions.setAside &&
          dirty && {
            label: "Set changes aside",
            title: "Puts every uncommitted change away, new files too, as git stash does; Bring back returns them",
            run: actions.setAside,
          },
        actions.newBranch && { label: "New branch…", run: actions.newBranch },
      ].filter((item): item is MenuItem => !!item);

  return (
    <div className="branch-bar">
      <div className="branch-bar-left">
        {resolving || !switchBranch ? (
          <span className="g-branch static">{resolving ? (op?.branch ?? status.branch ?? "no branch") : shown}</span>
        ) : (
          <BranchPicker
            branches={branches}
            value=""
            onChange={(branch) => switchBranch(branch)}
            label="Switch to another branch"
            title={dirty ? "Switch branch: uncommitted changes come along, and git refuses if they would clash" : undefined}
            look="branch"
            shown={shown}
            footer={footer}
            disabled={working}
          />
        )}
        {op ? (
          <>
            <span className="op-word">{OPERATION_WORDS[op.kind] ?? op.kind}</span>
            {op.other && <span className="chip branch">{op.other}</span>}
            {op.steps > 1 && <span className="op-step">{"commit " + op.step + " of " + op.steps}</span>}
          </>
        ) : (
          status.target !== null &&
          status.branch !== null &&
          status.branch !== targetName && (
            <>
              <span className="arrow">→</span>
              <span className="chip branch target" title={"Its work lands on " + status.target}>
                {targetName}
              </span>
            </>
          )
        )}
        {stream && !resolving && actions.openStream && (
          <button type="button" className="link stream-link" title="Open its stream" onClick={actions.openStream}>
            {"◆ " + (stream.title || "Untitled stream")}
          </button>
        )}
      </div>
      <div className="branch-bar-right">
        {status.remote ? (
          <>
            {status.fetchedMs !== null && (
              <span className="fetched" title={status.remote.name + ": " + withoutUserInfo(status.remote.url)}>
                {"fetched " + clockTime(status.fetchedMs)}
              </span>
            )}
            {actions.fetch && (
              <button type="button" className="small" disabled={working} title={"Looks for new commits on " + status.remote.name + "; changes nothing here"} onClick={actions.fetch}>
                Fetch
              </button>
            )}
          </>
        ) : (
          <span className="no-remote" title="This repository is only on this computer: nothing to push or pull">
            no remote
          </span>
        )}
        <button type="button" className="small icon" aria-label="Read again" title="Read the checkout again, after work in a terminal" onClick={actions.refresh}>
          ⟳
        </button>
        <DotsMenu label="More git actions" items={menu} disabled={working} />
      </div>
    </div>
  );
});
