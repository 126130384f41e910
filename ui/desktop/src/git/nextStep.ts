// What git expects of the author next, read from the checkout's status: the
// first rule that applies gives the card at the top of the Git tab. Each action
// is named by what it does; the tab leaves out an action the program cannot
// carry out, and the rules that exist only for such an action do not apply.

import { changeSpread } from "./commitArea";
import { count, outOfStep, statusFacts } from "./facts";
import type { StatusView, SubmoduleBranchView } from "./types";

export type ActionId =
  | "continue"
  | "ask-agent"
  | "skip"
  | "abort"
  | "finish-conflicts"
  | "new-branch-here"
  | "switch-target"
  | "update-submodules"
  | "switch-and-delete"
  | "new-stream"
  | "write-message"
  | "force-push"
  | "pull-rebase"
  | "replace-upstream"
  | "pull"
  | "rebase"
  | "merge"
  | "push-all"
  | "push";

export interface StepAction {
  id: ActionId;
  label: string;
  title?: string;
  kind?: "primary" | "danger";
  disabled?: boolean;
}

export interface NextStep {
  tone: "warn" | "todo" | "ok";
  title: string;
  actions: StepAction[];
  then: string[];
  does: "pull" | "rebase" | "push" | null;
}

// What the window can do, each true only when the program serves its command.
export interface Offers {
  action: boolean; // git_action
  change: boolean; // git_change
  rebase: boolean; // git_rebase
  updateSubmodules: boolean; // git_update_submodules
  pushAll: boolean; // git_push_repos, and the checkout has a stream
  askAgent: boolean; // the git stream is the author's own and its agent can be asked
  newStream: boolean;
  writeMessage: boolean; // the commit form is there
}

export interface StepInput {
  status: StatusView;
  // The git stream's landed flag and branch, when there is one.
  gitStream: { landed: boolean; branch: string | null } | null;
  submoduleBranches: readonly SubmoduleBranchView[];
  // Some choice is checked in the commit area.
  checked: boolean;
  offers: Offers;
}

const step = (tone: NextStep["tone"], title: string, actions: (StepAction | false)[], then: string[] = [], does: NextStep["does"] = null): NextStep => ({
  tone,
  title,
  actions: actions.filter((a): a is StepAction => a !== false),
  then,
  does,
});

export function nextStep({ status, gitStream, submoduleBranches, checked, offers }: StepInput): NextStep {
  const f = statusFacts(status);
  const op = status.operation;
  const branch = status.branch;
  const target = status.target;
  const conflictsLeft = f.openConflicts > 0;

  if (f.resolving && op !== null) {
    return step("warn", conflictsLeft ? "Resolve " + count(f.conflictCount, "conflict") : "Go on with the " + op, [
      offers.action && {
        id: "continue",
        label: "Continue",
        kind: "primary",
        disabled: conflictsLeft,
        title: conflictsLeft ? "Resolve the conflicts first" : "Finishes the " + op,
      },
      conflictsLeft && offers.askAgent && { id: "ask-agent", label: "Ask the agent", title: "The stream's agent resolves them" },
      op !== "merge" && offers.change && { id: "skip", label: "Skip this commit", title: "Leaves the commit out and goes on with the rest" },
      offers.action && { id: "abort", label: "Abort", title: "Puts the branch back as it was before the " + op },
    ]);
  }
  if (f.resolving) {
    return step("warn", conflictsLeft ? "Resolve " + count(f.conflictCount, "conflict") : "The conflicts are resolved", [
      offers.change && {
        id: "finish-conflicts",
        label: "Done",
        kind: "primary",
        disabled: conflictsLeft,
        ...(conflictsLeft ? { title: "Resolve the conflicts first" } : {}),
      },
    ]);
  }
  if (branch === null) {
    return step("warn", "Not on a branch", [
      offers.action && { id: "new-branch-here", label: "New branch here…", kind: "primary", title: "Commits made now belong to no branch and are easy to lose" },
      offers.action && target !== null && { id: "switch-target", label: "Switch to " + f.targetName },
    ]);
  }
  const stuck = outOfStep(status);
  if (stuck.length > 0 && offers.updateSubmodules) {
    const split = stuck.filter((s) => s.sync!.relation === "diverged").length;
    const [title, label] =
      split === 0
        ? [count(stuck.length, "submodule is") + " behind " + branch, "Update them"]
        : split === stuck.length
          ? [count(stuck.length, "submodule") + " split from " + branch, "Rebase them onto it"]
          : [count(stuck.length, "submodule is") + " out of step with " + branch, "Bring them in step"];
    const paths = stuck.map((s) => s.path).join(", ");
    return step("warn", title, [
      { id: "update-submodules", label, kind: "primary", title: paths + ": committing them as they are would take the branch back to older commits" },
    ]);
  }
  if (gitStream !== null && gitStream.landed && gitStream.branch === branch) {
    return step("ok", branch + " landed", [
      !f.dirty &&
        offers.action && {
          id: "switch-and-delete",
          label: "Switch to " + f.targetName + " and delete it",
          kind: "primary",
          title: "Its work is on " + f.targetName + "; the branch is merged",
        },
    ]);
  }
  if (f.onTarget && f.dirty) {
    return step("warn", "You are changing " + f.targetName + " directly", [
      offers.newStream && { id: "new-stream", label: "New stream…", kind: "primary", title: "Starts a stream on a new branch; your changes go with it" },
    ]);
  }
  const rebaseThen = f.behindTarget ? ["rebase onto " + f.targetName] : [];
  const pushThen = status.remote !== null && !f.onTarget ? ["push"] : [];
  if (f.dirty && (checked || f.dirtyTracked)) {
    const spread = changeSpread(status.files);
    const title =
      spread.repositories > 1
        ? "Commit " + count(spread.entries, "change") + " in " + spread.repositories + " repositories"
        : "Commit " + count(status.files.length, "file");
    return step("todo", title, [offers.writeMessage && { id: "write-message", label: "Write the message", kind: "primary" }], [...rebaseThen, ...pushThen]);
  }
  if (f.upstreamSplit && status.rewrittenHere) {
    return step(
      "todo",
      "Push the rewritten branch",
      [
        offers.action && {
          id: "force-push",
          label: "Push",
          kind: "primary",
          title: "Replaces " + status.upstream + ", which has the commits you rewrote; refused if someone pushed there",
        },
      ],
      rebaseThen,
    );
  }
  if (f.upstreamSplit) {
    return step("warn", status.upstream + " has commits you lack", [
      offers.action && { id: "pull-rebase", label: "Pull and replay mine", kind: "primary", title: "Takes their commits and puts yours on top" },
      offers.action && {
        id: "replace-upstream",
        label: "Replace " + status.upstream,
        kind: "danger",
        title: "Their commits are lost; refused if the remote moved since your last fetch",
      },
    ]);
  }
  if (status.upstream !== null && status.behind > 0) {
    return step("todo", "Pull " + count(status.behind, "commit"), [offers.action && { id: "pull", label: "Pull", kind: "primary" }], [], "pull");
  }
  if (f.behindTarget) {
    return step(
      "todo",
      count(status.targetBehind, "new commit") + " on " + f.targetName,
      [
        offers.rebase && {
          id: "rebase",
          label: "Rebase",
          kind: "primary",
          title: "Puts this branch's commits on top of " + target + "; a clean rebase keeps the approvals",
        },
        offers.change && { id: "merge", label: "Merge", title: "Merges " + target + " into this branch" },
      ],
      pushThen,
      "rebase",
    );
  }
  // A submodule on no branch has nothing to push.
  const unpushed = submoduleBranches.filter((s) => s.branch !== null && !s.pushed);
  if (unpushed.length > 0 && offers.pushAll) {
    return step(
      "todo",
      "Push " + count(unpushed.length + (f.pushable ? 1 : 0), "branch"),
      [
        {
          id: "push-all",
          label: "Push all",
          kind: "primary",
          title: "The stream's commits in " + unpushed.map((s) => s.path).join(", ") + " are only on this computer",
        },
      ],
      [],
      "push",
    );
  }
  if (f.pushable) {
    return step(
      "todo",
      status.upstream !== null ? "Push " + count(status.ahead, "commit") : "Push " + branch,
      [offers.action && { id: "push", label: "Push", kind: "primary", ...(status.upstream === null ? { title: "It is only on this computer" } : {}) }],
      [],
      "push",
    );
  }
  if (f.onTarget) {
    return step("ok", f.targetName + " is up to date", [offers.newStream && { id: "new-stream", label: "New stream…", kind: "primary" }]);
  }
  return step("ok", "Nothing to do in git", []);
}
