// Where a new stream starts: on a new branch of the open checkout, on the branch
// checked out there, in a new checkout the agent clones, in any other folder, or
// with no project yet.

import { useEffect, useId, useRef, useState, type ReactNode, type Ref } from "react";

import type { AppModel, CheckoutStatus, NewStreamPreset } from "../model/app";
import type { BranchView, CheckoutPlace, WorkspaceState } from "../model/types";
import { plural } from "../stream/transcript/text";
import { BranchPicker } from "./BranchPicker";
import { Overlay } from "./Overlay";

export type Choice = "new-branch" | "current-branch" | "new-checkout" | "folder" | "later";

export interface ChoiceInputs {
  state: WorkspaceState | null;
  projectName: string | null;
  preset: NewStreamPreset | null;
  initialFolder: string | null;
  inFolder: boolean; // the backend starts streams in any folder
  later: boolean; // the backend starts projects, so a stream can wait for one
}

// The choices the dialog offers, in their order.
export function offeredChoices({ state, projectName, preset, inFolder, later }: ChoiceInputs): Choice[] {
  const offered: Choice[] = [];
  if (state) offered.push("new-branch");
  if (preset) return offered;
  if (state?.branch && !state.branchTaken) offered.push("current-branch");
  if (projectName !== null) offered.push("new-checkout");
  if (inFolder) offered.push("folder");
  if (later) offered.push("later");
  return offered;
}

export function firstChoice(inputs: ChoiceInputs): Choice {
  const offered = offeredChoices(inputs);
  if (inputs.initialFolder && offered.includes("folder")) return "folder";
  if (inputs.preset) return "new-branch";
  for (const choice of ["current-branch", "new-branch", "new-checkout", "later"] as const) {
    if (offered.includes(choice)) return choice;
  }
  return "folder";
}

const withoutTrailingSlashes = (path: string) => path.replace(/\/+$/, "");

// The target as a local branch name: "origin/main" is "main".
function targetName(target: string | null | undefined): string {
  return target ? target.slice(target.indexOf("/") + 1) : "the main branch";
}

// What the stream's agent is asked first in a new checkout.
export function clonePrompt(remote: string | null, folder: string, branch: string, target: string | null): string {
  const name = branch.trim();
  return (
    "Check out " +
    (remote ?? "this project") +
    " into " +
    folder +
    ", with its submodules. " +
    (name ? "Then create the branch " + name + " from " + targetName(target) + " and switch to it. " : "") +
    "Tell me when the checkout is ready."
  );
}

function firstFrom(state: WorkspaceState | null, status: CheckoutStatus | null): string {
  return state?.target ?? status?.branch ?? status?.branches?.[0]?.name ?? "";
}

const NO_BRANCHES: BranchView[] = [];

// What the program says is wrong with the branch name as typed: null while
// nothing is typed or the name is fine; undefined until the program has
// answered for this very name. A backend that cannot tell, or a question that
// fails, leaves the judgement to the start.
export function useBranchProblem(ask: ((workspace: string | null, branch: string) => Promise<unknown>) | undefined, workspace: string | null, typed: string) {
  const name = typed.trim();
  const [answer, setAnswer] = useState<{ workspace: string | null; name: string; problem: string | null } | null>(null);
  useEffect(() => {
    if (!ask || name === "") return;
    let live = true;
    ask(workspace, name).then(
      (reply) => live && setAnswer({ workspace, name, problem: ((reply as { problem?: string | null } | null)?.problem ?? null) || null }),
      () => live && setAnswer({ workspace, name, problem: null }),
    );
    return () => {
      live = false;
    };
  }, [ask, workspace, name]);
  if (!ask || name === "") return null;
  return answer && answer.name === name && answer.workspace === workspace ? answer.problem : undefined;
}

// The reason under a branch field, tied to it for assistive technology.
function BranchProblem({ id, problem }: { id: string; problem: string | null | undefined }) {
  if (!problem) return null;
  return (
    <p id={id} className="choice-body field-problem" role="alert">
      {problem}
    </p>
  );
}

export function NewStreamDialog({ model }: { model: AppModel }) {
  const { newStream, nav, checkout, backend, dialogs } = model;
  const state = nav.workspace !== null ? nav.wsState : null;
  const status = nav.workspace !== null ? checkout.status : null;
  const place: CheckoutPlace | null = newStream.place;
  const { preset, initialFolder } = newStream;
  const projectName = nav.projects.find((p) => p.id === nav.project)?.name ?? null;
  // A backend that cannot start a stream some way offers no choice of it.
  const inputs: ChoiceInputs = {
    state: backend.startStream ? state : null,
    projectName: backend.startStreamInCheckout ? projectName : null,
    preset,
    initialFolder,
    inFolder: !!backend.startStreamInFolder,
    later: !!backend.startProject,
  };
  const offered = offeredChoices(inputs);
  // The user's own stream that follows the checked-out branch, for its next step.
  const follower = backend.nextStep && state?.stream ? nav.streams.find((s) => s.id === state.stream && s.own) : undefined;
  const setNextStepOf = dialogs.setNextStepOf;
  const continueBranch =
    follower && setNextStepOf
      ? () => {
          newStream.close();
          setNextStepOf(follower.id);
        }
      : null;

  const heading = useId();
  const titleField = useId();
  // Until the user chooses, the first choice and start point follow what the
  // checkout's state and status say, which may come after the dialog opened.
  const [chosen, setChoice] = useState<Choice | null>(null);
  const choice = chosen !== null && offered.includes(chosen) ? chosen : firstChoice(inputs);
  const [title, setTitle] = useState(preset?.title ?? "");
  const [branch, setBranch] = useState(preset?.branch ?? "");
  const [pickedFrom, setFrom] = useState<string | null>(null);
  const from = pickedFrom ?? firstFrom(state, status);
  const [checkoutFolder, setCheckoutFolder] = useState("");
  const [checkoutBranch, setCheckoutBranch] = useState("");
  const [folder, setFolder] = useState(initialFolder ?? "");
  const [working, setWorking] = useState(false);
  const folderField = useRef<HTMLInputElement>(null);
  const branchProblemId = useId();
  const checkoutProblemId = useId();
  const askProblem = backend.newBranchProblem;
  const branchProblem = useBranchProblem(askProblem, state?.workspace ?? null, choice === "new-branch" ? branch : "");
  // The new checkout does not exist yet: only git's rules apply to its branch.
  const checkoutProblem = useBranchProblem(askProblem, null, choice === "new-checkout" ? checkoutBranch : "");

  const folderEmpty = folder === "";
  useEffect(() => {
    if (choice === "folder" && folderEmpty) folderField.current?.focus();
  }, [choice, folderEmpty]);

  const suggested = place?.suggested ?? null;
  const cloneInto = (checkoutFolder || suggested || "").trim();
  const files = status?.files.length ?? 0;
  const ready =
    choice === "new-branch"
      ? branch.trim() !== "" && from !== "" && branchProblem === null
      : choice === "new-checkout"
        ? cloneInto !== "" && checkoutProblem === null
        : choice === "folder"
          ? folder.trim() !== ""
          : true;

  // What keeps the start back, when the user can do something about it; while
  // the program looks at a name, nothing is said.
  const shownProblem = choice === "new-branch" ? branchProblem : choice === "new-checkout" ? checkoutProblem : null;
  const missing =
    choice === "new-branch" && branch.trim() === ""
      ? "Name the branch first."
      : shownProblem
        ? "Give the branch another name first."
        : (choice === "new-checkout" && cloneInto === "") || (choice === "folder" && folder.trim() === "")
          ? "Choose the folder first."
          : null;

  // The shell's folder picker; a failure counts as no choice.
  const pickFolder = backend.pickFolder;
  const pick =
    pickFolder &&
    (async (): Promise<string | null> => {
      try {
        const chosen = await pickFolder();
        return chosen ? withoutTrailingSlashes(chosen) : null;
      } catch {
        return null;
      }
    });

  const submit = async () => {
    if (working || !ready) return;
    const named = title.trim();
    setWorking(true);
    let done: boolean;
    if (choice === "new-branch" || choice === "current-branch") {
      done = await newStream.startStream(named, choice, branch.trim() || null, from || null, preset?.prompt ?? null);
    } else if (choice === "new-checkout") {
      // git clones from a folder as well: without a remote the open checkout is the address.
      const prompt = clonePrompt(place?.remote ?? state?.workspace ?? null, cloneInto, checkoutBranch, state?.target ?? null);
      done = await newStream.startStreamInCheckout(cloneInto, named, checkoutBranch.trim(), prompt);
    } else if (choice === "folder") {
      done = await newStream.startStreamInFolder(folder.trim(), named);
    } else {
      done = await newStream.startStreamAnywhere(named);
    }
    // A start that worked closed the dialog.
    if (!done) setWorking(false);
  };

  // One choice with its radio, when it is offered.
  const row = (value: Choice, label: ReactNode, body: ReactNode) =>
    offered.includes(value) && (
      <div className={choice === value ? "choice chosen" : "choice"}>
        <label className="choice-label">
          <input type="radio" name="new-stream-start" checked={choice === value} onChange={() => setChoice(value)} disabled={working} />
          {label}
        </label>
        {body}
      </div>
    );

  return (
    <Overlay className="dialog new-stream" labelledBy={heading} onClose={newStream.close}>
      <form
        onSubmit={(event) => {
          event.preventDefault();
          void submit();
        }}
      >
        <h2 id={heading}>{preset?.heading ?? "New stream"}</h2>
        <p className="note">
          {preset?.text ?? (
            <>
              {"A stream follows one branch until it lands on "}
              {state?.target ?? "the main branch"}
              {". Its commits are linked to it however they are made."}
            </>
          )}
        </p>
        <div className="choices" role="radiogroup" aria-label="Where the stream works">
          {state &&
            row(
              "new-branch",
              "On a new branch",
              <>
                <div className="choice-body branch-line">
                  <input
                    aria-label="Branch name"
                    placeholder="feature/my-task"
                    spellCheck={false}
                    value={branch}
                    aria-invalid={!!branchProblem}
                    aria-describedby={branchProblem ? branchProblemId : undefined}
                    autoFocus={!state.branch || !!state.branchTaken}
                    disabled={working}
                    onChange={(event) => {
                      setBranch(event.target.value);
                      setChoice("new-branch");
                    }}
                  />
                  <span className="muted">from</span>
                  <BranchPicker
                    branches={status?.branches ?? NO_BRANCHES}
                    value={from}
                    onChange={setFrom}
                    label="Start from"
                    first={state.target ? [state.target] : undefined}
                    disabled={working}
                  />
                </div>
                {choice === "new-branch" && <BranchProblem id={branchProblemId} problem={branchProblem} />}
                <p className="choice-body muted">
                  In <code>{state.workspace}</code>.
                </p>
              </>,
            )}
          {state &&
            row(
              "current-branch",
              <>
                On the checked-out branch <code>{state.branch}</code>
              </>,
              <p className="choice-body muted">Its commits so far become the stream's.</p>,
            )}
          {state && follower && !preset && continueBranch && (
            <p className="choice-body taken">
              <code>{state.branch}</code>
              {" has a stream, “"}
              {follower.title || "Untitled"}
              {"”."}
              {" To give its next step, such as the build or a review, a stream of its own on the same branch: "}
              <button type="button" className="link" onClick={continueBranch}>
                Continue it in a new stream…
              </button>
            </p>
          )}
          {row(
            "new-checkout",
            "In a new checkout of " + projectName,
            <>
              <p className="choice-body muted">The agent clones the project there first; the stream then works in it.</p>
              {choice === "new-checkout" && (
                <div className="choice-body">
                  <FolderField
                    label="Folder for the new checkout"
                    placeholder={suggested ?? "Looking up where checkouts go…"}
                    value={checkoutFolder}
                    disabled={working}
                    onType={setCheckoutFolder}
                    onPick={
                      pick &&
                      (async () => {
                        const picked = await pick();
                        const last = suggested?.split("/").filter((part) => part !== "").pop() ?? "checkout";
                        if (picked !== null) setCheckoutFolder(picked + "/" + last);
                      })
                    }
                  />
                  <input
                    aria-label="Branch for the new checkout"
                    placeholder="feature/my-task (optional)"
                    spellCheck={false}
                    value={checkoutBranch}
                    aria-invalid={!!checkoutProblem}
                    aria-describedby={checkoutProblem ? checkoutProblemId : undefined}
                    disabled={working}
                    onChange={(event) => setCheckoutBranch(event.target.value)}
                  />
                </div>
              )}
              {choice === "new-checkout" && <BranchProblem id={checkoutProblemId} problem={checkoutProblem} />}
            </>,
          )}
          {row(
            "folder",
            "In another folder",
            <>
              <FolderField
                className="choice-body"
                fieldRef={folderField}
                label="Folder"
                placeholder="The folder's full path"
                value={folder}
                disabled={working}
                onType={(typed) => {
                  setFolder(typed);
                  setChoice("folder");
                }}
                onPick={
                  pick &&
                  (async () => {
                    const picked = await pick();
                    if (picked === null) return;
                    setFolder(picked);
                    setChoice("folder");
                  })
                }
              />
              <p className="choice-body muted">
                A git checkout opens as it is. Any other folder becomes a project, with its files as the first commit; a path that is not
                there yet is created. The stream follows the checkout's branch, or waits for the first branch you make.
              </p>
            </>,
          )}
          {row(
            "later",
            "Decide later",
            <p className="choice-body muted">
              No project yet: talk to the agent first. It works in a folder of its own, with nothing to commit or review. Give the stream a
              checkout when the work has a home.
            </p>,
          )}
        </div>
        <label htmlFor={titleField}>Title (optional; the first prompt names it otherwise)</label>
        <input id={titleField} value={title} disabled={working} onChange={(event) => setTitle(event.target.value)} />
        {choice === "new-branch" && files > 0 && (
          <p className={preset ? "warning" : "note moves"}>
            {"The " + plural(files, "uncommitted change") + (files === 1 ? " moves" : " move") + " to the new branch with you"}
            {preset ? ": commit or stash them first, so this branch holds only what it is for." : "."}
          </p>
        )}
        <div className="actions">
          {!ready && missing && <span className="muted">{missing}</span>}
          <button type="button" onClick={newStream.close}>
            Cancel
          </button>
          <button type="submit" className="primary" disabled={working || !ready}>
            {working ? "Starting…" : choice === "new-checkout" ? "Start stream and check out" : "Start stream"}
          </button>
        </div>
      </form>
    </Overlay>
  );
}

interface FolderFieldProps {
  label: string;
  placeholder: string;
  value: string;
  disabled: boolean;
  onType(value: string): void;
  // Offered only where the shell has a folder picker.
  onPick?: (() => Promise<void>) | undefined;
  className?: string;
  fieldRef?: Ref<HTMLInputElement>;
}

function FolderField({ label, placeholder, value, disabled, onType, onPick, className = "", fieldRef }: FolderFieldProps) {
  return (
    <div className={(className + " folder-line").trim()}>
      <input
        ref={fieldRef}
        aria-label={label}
        placeholder={placeholder}
        spellCheck={false}
        value={value}
        disabled={disabled}
        onChange={(event) => onType(event.target.value)}
      />
      {onPick && (
        <button type="button" disabled={disabled} onClick={() => void onPick()}>
          Choose…
        </button>
      )}
    </div>
  );
}
