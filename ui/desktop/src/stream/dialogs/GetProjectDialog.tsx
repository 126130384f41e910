// Getting a teammate's project here: cloning it, or taking a checkout there is.

import { useId, useState } from "react";

import { Overlay } from "../../app/Overlay";
import { errorText } from "../../model/frame";
import type { GotProject, ProjectSource } from "../../model/types";

export interface GetProjectDialogProps {
  // The stream's title, empty when it has none.
  title: string;
  // The handle of the stream's author, when the team names one.
  author: string | null;
  source: ProjectSource;
  // The clone's progress so far, one line each.
  log: readonly string[];
  getProject(url: string, dest: string, submodules: boolean, checkoutBranch: boolean): Promise<GotProject>;
  // Adopts the folder as the stream's checkout; resolves to its top folder.
  adoptFolder?(folder: string): Promise<string>;
  pickFolder?(): Promise<string | null>;
  setProjectsDir?(dir: string): void;
  onClose(): void;
}

interface Done {
  root: string;
  branch: string | null;
  cloned: boolean;
}

const SHOWN_LOG_LINES = 5;
const EXAMPLE_ADDRESS = "git@example.com:team/project.git";

const lastPart = (path: string) => path.replace(/\/+$/, "").split("/").pop() ?? "";

export function GetProjectDialog(props: GetProjectDialogProps) {
  const { title, author, source, log, pickFolder, setProjectsDir, onClose } = props;
  const heading = useId();
  const addressId = useId();
  const folderId = useId();
  const [address, setAddress] = useState(source.remote ?? "");
  const [folder, setFolder] = useState(source.suggested);
  const [submodules, setSubmodules] = useState(true);
  const [onBranch, setOnBranch] = useState(true);
  const [work, setWork] = useState<"Cloning…" | "Checking the folder…" | null>(null);
  const [failed, setFailed] = useState<string | null>(null);
  const [done, setDone] = useState<Done | null>(null);
  const working = work !== null;
  const name = title || "this stream";

  const run = async (what: NonNullable<typeof work>, task: () => Promise<Done | null>) => {
    setWork(what);
    setFailed(null);
    try {
      const result = await task();
      if (result) setDone(result);
    } catch (error) {
      setFailed(errorText(error));
    }
    setWork(null);
  };

  const clone = () =>
    run("Cloning…", async () => {
      const got = await props.getProject(address.trim(), folder.trim(), submodules, source.branch !== null && onBranch);
      return { root: got.root, branch: got.branch, cloned: true };
    });
  const adoptFolder = props.adoptFolder;
  const adopt = adoptFolder && pickFolder
    ? () =>
        run("Checking the folder…", async () => {
          const picked = await pickFolder();
          if (!picked) return null;
          return { root: await adoptFolder(picked), branch: null, cloned: false };
        })
    : undefined;
  const chooseInto = async () => {
    const picked = await pickFolder?.();
    if (!picked) return;
    const parent = picked.replace(/\/+$/, "");
    setFolder(parent + "/" + (lastPart(folder) || source.name));
    setProjectsDir?.(parent);
  };

  return (
    <Overlay className="dialog get-project" labelledBy={heading} onClose={onClose} working={working}>
      <p className="eyebrow">Get the project</p>
      <h2 id={heading}>{source.name}</h2>
      {done ? (
        <Ready name={name} done={done} branch={source.branch} onClose={onClose} />
      ) : (
        <form
          onSubmit={(event) => {
            event.preventDefault();
            if (!working && address.trim() !== "" && folder.trim() !== "") void clone();
          }}
        >
          <p>
            {"You review " +
              (title ? "“" + title + "”" : "“this stream”") +
              " in your own clone of the project. Quorvell clones it for you, with its submodules, and shows the stream's changes there."}
          </p>
          <label htmlFor={addressId}>Clone from</label>
          <input id={addressId} value={address} placeholder={EXAMPLE_ADDRESS} onChange={(event) => setAddress(event.target.value)} disabled={working} />
          {source.remote === null && (
            <p className="note">
              {"The stream does not say where its project lives yet. Ask " + (author || "its author") + " for the address: it is what"}{" "}
              <code>git remote get-url origin</code>
              {" prints in their checkout."}
            </p>
          )}
          <label htmlFor={folderId}>Into this folder</label>
          <div className="folder-field">
            <input id={folderId} value={folder} onChange={(event) => setFolder(event.target.value)} disabled={working} />
            {pickFolder && (
              <button type="button" onClick={() => void chooseInto()} disabled={working}>
                Choose…
              </button>
            )}
          </div>
          <label className="check">
            <input type="checkbox" checked={submodules} onChange={(event) => setSubmodules(event.target.checked)} disabled={working} />
            Include submodules
          </label>
          {source.branch !== null && (
            <label className="check">
              <input type="checkbox" checked={onBranch} onChange={(event) => setOnBranch(event.target.checked)} disabled={working} />
              {"Check out the stream's branch, "}
              <code>{source.branch}</code>
            </label>
          )}
          {working && (
            <div className="checkout-progress">
              <progress aria-label={work} />
              {log.length > 0 && <pre className="log">{log.slice(-SHOWN_LOG_LINES).join("\n")}</pre>}
            </div>
          )}
          {failed !== null && (
            <p className="notice error" role="alert">
              {failed}
            </p>
          )}
          <div className="actions">
            {adopt && (
              <button type="button" className="link" onClick={() => void adopt()} disabled={working}>
                {work === "Checking the folder…" ? work : "Use a checkout I already have…"}
              </button>
            )}
            <button type="button" onClick={onClose} disabled={working}>
              Cancel
            </button>
            <button type="submit" className="primary" disabled={working || address.trim() === "" || folder.trim() === ""}>
              {work === "Cloning…" ? work : "Get the project"}
            </button>
          </div>
        </form>
      )}
    </Overlay>
  );
}

// The last screen, once the project is here.
function Ready({ name, done, branch, onClose }: { name: string; done: Done; branch: string | null; onClose(): void }) {
  return (
    <>
      <p>
        {"Ready. The changes of “" + name + "” show in "}
        <code>{done.root}</code>
        {(done.branch ? ", which is on " + done.branch : "") + "."}
      </p>
      {done.cloned && branch && !done.branch && (
        <p className="warning">
          {branch +
            " is not on the remote yet, so the checkout stayed on its default branch. The stream's changes still show: they come from the team server."}
        </p>
      )}
      <div className="actions">
        <button type="button" className="primary" onClick={onClose}>
          Done
        </button>
      </div>
    </>
  );
}
