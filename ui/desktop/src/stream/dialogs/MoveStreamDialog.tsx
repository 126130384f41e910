// Placing a stream that has no folder: in a new git repository, or in a checkout there is.

import { useId, useState } from "react";

import { Overlay } from "../../app/Overlay";

export type MoveMode = "create" | "use";

export interface MoveStreamDialogProps {
  mode: MoveMode;
  // The checkout open in the window, offered first in mode "use".
  openCheckout: string | null;
  pickFolder?(): Promise<string | null>;
  // Resolves to whether the stream moved.
  move(path: string): Promise<boolean>;
  onClose(): void;
}

const HINTS: Record<MoveMode, string> = {
  create:
    "A folder that is no git repository yet becomes one, with its files as they are as the first commit (files that look like secrets, and files over 10 MB, stay out). A path that is not there yet is created, with an empty first commit.",
  use: "A git checkout opens as it is. Any other folder becomes a repository, with its files as the first commit; a path that is not there yet is created.",
};

export function MoveStreamDialog({ mode, openCheckout, pickFolder, move, onClose }: MoveStreamDialogProps) {
  const heading = useId();
  const choices = mode === "use" && openCheckout !== null;
  const [useOpen, setUseOpen] = useState(choices);
  const [folder, setFolder] = useState("");
  const [working, setWorking] = useState(false);

  const chosen = (useOpen && choices ? openCheckout : folder).trim();
  const other = (path: string) => {
    setFolder(path);
    setUseOpen(false);
  };
  const choose = async () => {
    const picked = await pickFolder?.();
    if (picked) other(picked);
  };
  const run = async () => {
    if (working || chosen === "") return;
    setWorking(true);
    // A move that worked closes the dialog.
    if (!(await move(chosen))) setWorking(false);
  };

  const field = (
    <div className="folder-field">
      <input value={folder} placeholder="The folder's full path" onChange={(event) => other(event.target.value)} />
      {pickFolder && (
        <button type="button" onClick={() => void choose()}>
          Choose…
        </button>
      )}
    </div>
  );

  return (
    // The move runs on whether or not the dialog stays.
    <Overlay className="dialog move-stream" labelledBy={heading} onClose={onClose}>
      <form
        onSubmit={(event) => {
          event.preventDefault();
          void run();
        }}
      >
        <h2 id={heading}>{mode === "create" ? "Create a git repository" : "Use an existing checkout"}</h2>
        <p>The stream moves there with its history, and follows the checkout's branch. Its commits, changes and review show from then on.</p>
        {choices ? (
          <div className="choices" role="radiogroup">
            <label>
              <input type="radio" name="where" checked={useOpen} onChange={() => setUseOpen(true)} />
              The open checkout <code>{openCheckout}</code>
            </label>
            <label>
              <input type="radio" name="where" checked={!useOpen} onChange={() => setUseOpen(false)} />
              Another folder
            </label>
            {field}
          </div>
        ) : (
          field
        )}
        <p className="note">{HINTS[mode]}</p>
        <div className="actions">
          <button type="button" onClick={onClose}>
            Cancel
          </button>
          <button type="submit" className="primary" disabled={working || chosen === ""}>
            {working ? "Moving…" : mode === "create" ? "Create and move the stream" : "Move the stream here"}
          </button>
        </div>
      </form>
    </Overlay>
  );
}
