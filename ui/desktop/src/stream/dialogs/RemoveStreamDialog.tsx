// Removing a stream from this computer, once it has said what the team server keeps.

import { useEffect, useId, useState } from "react";

import { Overlay } from "../../app/Overlay";
import { errorText } from "../../model/frame";
import type { RemovalView } from "../../model/types";

export interface RemoveStreamDialogProps {
  stream: string;
  // The stream's title, empty when it has none.
  title: string;
  // Its git branch and checkout, which removing the stream leaves as they are.
  branch: string | null;
  folder: string | null;
  agentWorking: boolean;
  streamRemoval(stream: string): Promise<RemovalView>;
  // Removes the stream and brings the lists up to date.
  remove(stream: string): Promise<void>;
  onClose(): void;
}

const plural = (count: number, one: string, more: string) => count + " " + (count === 1 ? one : more);

// What of git removing the stream leaves: its branch (unless it is gone) and its checkout.
export function whatStays(branch: string | null, folder: string | null): string | null {
  if (branch && folder) return `Its branch ${branch} and the checkout ${folder} stay as they are.`;
  if (branch) return `Its branch ${branch} stays as it is.`;
  if (folder) return `The checkout ${folder} stays as it is.`;
  return null;
}

export function RemoveStreamDialog({ stream, title, branch, folder, agentWorking, streamRemoval, remove, onClose }: RemoveStreamDialogProps) {
  const heading = useId();
  const [view, setView] = useState<RemovalView | null>(null);
  const [asked, setAsked] = useState<string | null>(null);
  const [failed, setFailed] = useState<string | null>(null);
  const [working, setWorking] = useState(false);

  useEffect(() => {
    let live = true;
    streamRemoval(stream).then(
      (answer) => live && setView(answer),
      (error) => live && setAsked(errorText(error)),
    );
    return () => {
      live = false;
    };
    // Asked once, when the dialog opens.
  }, []);

  const name = title || "this stream";
  const stays = view ? whatStays(view.branchGone ? null : branch, folder) : null;
  const action = view && !view.onServer ? "Delete for good" : "Remove from this computer";

  const run = async () => {
    setWorking(true);
    setFailed(null);
    try {
      await remove(stream);
      onClose();
    } catch (error) {
      setFailed(errorText(error));
      setWorking(false);
    }
  };

  return (
    <Overlay className="dialog remove-stream" labelledBy={heading} onClose={onClose} working={working}>
      <p className="eyebrow">{action}</p>
      <h2 id={heading}>{title || "Untitled stream"}</h2>
      {view === null && asked === null && <p className="muted">Checking what the team server has…</p>}
      {asked !== null && (
        <p className="notice error" role="alert">
          {asked}
        </p>
      )}
      {view !== null && (
        <>
          {view.branchGone && <p>Its branch was deleted without landing, so the stream has no work left to land.</p>}
          {view.onServer ? (
            <>
              <p>
                {"Removes " + name + " from this computer. The team server keeps all of it, so you can bring it back from "}
                <strong>Team streams</strong>
                {" in the sidebar."}
              </p>
              {view.withheld > 0 && (
                <p className="warning">
                  {plural(view.withheld, "item was", "items were") + " kept off the server as secrets. They exist only here and are lost."}
                </p>
              )}
            </>
          ) : (
            <div className="notice error">
              <p>{"This computer has the only copy of " + name + ". Deleting it is final: its transcript, comments and reviews cannot be recovered."}</p>
              {view.shared && view.unsynced > 0 && (
                <p>
                  {view.unsynced +
                    " of its " +
                    (view.unsynced === 1 ? "event has" : "events have") +
                    " not reached the team server yet. Once it syncs, removing it here keeps the server's copy."}
                </p>
              )}
              {!view.shared && <p>It never reached a team server. Sign in to one and let it sync to keep a copy there.</p>}
            </div>
          )}
          {stays !== null && <p className="stays">{stays}</p>}
          <p className="muted">It also ends what its agent left running: its subagents and commands such as a dev server.</p>
        </>
      )}
      {agentWorking && <p className="warning">Its agent is working. Stop it first.</p>}
      {failed !== null && (
        <p className="notice error" role="alert">
          {failed}
        </p>
      )}
      <div className="actions">
        <button type="button" onClick={onClose} disabled={working}>
          Cancel
        </button>
        <button
          type="button"
          className="danger"
          title={agentWorking ? "Its agent is working: stop it first" : undefined}
          onClick={() => void run()}
          disabled={view === null || working || agentWorking}
        >
          {working ? "Removing…" : action}
        </button>
      </div>
    </Overlay>
  );
}
