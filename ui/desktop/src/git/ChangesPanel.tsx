// The Changes panel: what is not committed in the selected checkout, as a tree,
// opening a file (or everything) in the diff viewer and making git ignore new files.

import { useState } from "react";

import type { AppModel } from "../model/app";
import { plural } from "../stream/transcript/text";
import { errorWithout, useIgnoreDialog } from "./IgnoreDialog";
import { buildTree, countOf, FOLD_ABOVE, nodeKey, statusLetter, submoduleNote, suggestedRules, totalOf, type StatusFile, type TreeNode } from "./tree";

// Folders whose fold state the author flipped, kept while the window lives.
const flipped = new Set<string>();

export function ChangesPanel({ model, onHide }: { model: AppModel; onHide(): void }) {
  const { checkout, nav, changes, backend } = model;
  const status = checkout.status as { branch: string | null; files: StatusFile[] } | null;
  const workspace = nav.workspace ?? "";
  const all = status?.files ?? [];
  const tree = buildTree(all);
  const total = totalOf(tree);
  const untracking = all.filter((file) => file.untracking);
  const [, redraw] = useState(0);
  const ignoring = useIgnoreDialog(backend, checkout.refresh);
  const [untrackOpen, setUntrackOpen] = useState(false);
  const startsFolded = total > FOLD_ABOVE;
  const isOpen = (key: string) => startsFolded === flipped.has(key);
  const flip = (key: string) => {
    if (flipped.has(key)) flipped.delete(key);
    else flipped.add(key);
    redraw((n) => n + 1);
  };
  const canIgnore = !!backend.addIgnores;
  const ignore = (root: string, label: string | null, path: string) => ignoring.open([{ root, label, lines: suggestedRules(path) }]);
  const folderName = workspace.replace(/\/+$/, "").split("/").pop();
  const late = nav.wsState?.workspace === workspace ? (nav.wsState.seenLate ?? null) : null;

  const context: RowContext = {
    model,
    workspace,
    isOpen,
    flip,
    ignore: canIgnore ? ignore : null,
    open: (path, submodule) => changes.showWorktree(path, submodule),
  };

  return (
    <aside className="changes-panel" aria-label="Changes">
      <header>
        <h2>Changes</h2>
        <span className="muted">{total === 0 ? "clean" : plural(total, "file")}</span>
        {total > 0 && (
          <button type="button" className="link" title="Every uncommitted change as a diff" onClick={() => changes.showWorktree(null, null)}>
            View diff
          </button>
        )}
        <button type="button" className="icon" title="Hide changes" aria-label="Hide changes" onClick={onHide}>
          ×
        </button>
      </header>
      {status === null ? (
        <p className="muted">Reading the checkout…</p>
      ) : (
        <p className="muted changes-where">
          in <span title={workspace}>{folderName}</span>
          {status.branch && ` on ${status.branch}`}
        </p>
      )}
      {late && (
        <p className="muted changes-late">
          Changes made outside Quorvell show here late, since {late}: when you come back to the window, or when git's index, HEAD or a branch moves.
        </p>
      )}
      {status !== null && total === 0 && <p className="muted changes-clean">Nothing uncommitted.</p>}
      <ul className="changes-tree" role="tree">
        {tree.map((node) => (
          <NodeRow key={nodeKey("", node)} node={node} prefix="" level={0} context={context} />
        ))}
      </ul>
      {untracking.length > 0 && (
        <div className="untracking">
          <button type="button" className="link" aria-expanded={untrackOpen} title="Files git stops tracking with the next commit because .gitignore covers them now" onClick={() => setUntrackOpen(!untrackOpen)}>
            No longer tracked {untracking.length}
          </button>
          {untrackOpen && (
            <>
              <p className="muted">They stay on disk. The next commit only stops tracking them, because the ignore rules cover them now.</p>
              <ul>
                {untracking.map((file) => (
                  <li key={file.path}>{file.path}</li>
                ))}
              </ul>
            </>
          )}
        </div>
      )}
      {ignoring.dialog}
    </aside>
  );
}

interface RowContext {
  model: AppModel;
  workspace: string;
  isOpen(key: string): boolean;
  flip(key: string): void;
  ignore: ((root: string, label: string | null, path: string) => void) | null;
  open(path: string, submodule: string | null): void;
}

const indent = (level: number) => ({ paddingLeft: 8 + 14 * level });

function IgnoreButton({ onClick }: { onClick(): void }) {
  return (
    <button type="button" className="link ignore" title="Make git stop listing it, with a rule in .gitignore" onClick={onClick}>
      Ignore…
    </button>
  );
}

const holdsNew = (node: TreeNode): boolean => (node.file ? node.file.unstaged === "?" && node.file.submodule === null : node.children.some(holdsNew));

function NodeRow({ node, prefix, level, context }: { node: TreeNode; prefix: string; level: number; context: RowContext }) {
  const key = nodeKey(prefix, node);
  const root = prefix ? `${context.workspace}/${prefix}` : context.workspace;
  const file = node.file;
  const submodule = prefix || null;

  if (file && file.path.endsWith("/")) return <NewFolderRow node={node} file={file} root={root} submodule={submodule} level={level} context={context} />;

  if (file && file.submodule) {
    const open = context.isOpen(key);
    const note = submoduleNote(file);
    const inner = buildTree(file.children ?? []);
    const prefixInside = (prefix ? prefix + "/" : "") + file.path;
    return (
      <li role="treeitem" aria-expanded={open}>
        <div className="tree-row" style={indent(level)} title={`${file.path}: a submodule, a repository of its own`}>
          <button type="button" className="fold" onClick={() => context.flip(key)}>
            {open ? "▾" : "▸"} {node.name}
          </button>
          <span className="tag">submodule</span>
        </div>
        {open && note.text && (
          <p className={note.warn ? "warn sub-note" : "muted sub-note"} style={indent(level + 1)}>
            {note.text}
            {(file.submodule ?? []).includes("commit") && (
              <>
                {" · "}
                <button type="button" className="link" onClick={() => context.open(file.path, submodule)}>
                  show which commit
                </button>
              </>
            )}
          </p>
        )}
        {open && inner.length > 0 && (
          <ul role="group">
            {inner.map((child) => (
              <NodeRow key={nodeKey(prefixInside, child)} node={child} prefix={prefixInside} level={level + 1} context={context} />
            ))}
          </ul>
        )}
      </li>
    );
  }

  if (file) {
    const { letter, word } = statusLetter(file);
    return (
      <li role="treeitem">
        <div className="tree-row" style={indent(level)}>
          <span className={"op op-" + letter} title={word}>
            {letter}
          </span>
          <button type="button" className="file" title={file.origPath ? `${file.origPath} → ${file.path}` : file.path} onClick={() => context.open(file.path, submodule)}>
            {node.name}
          </button>
          {file.unstaged === "?" && context.ignore && <IgnoreButton onClick={() => context.ignore!(root, submodule, file.path)} />}
        </div>
      </li>
    );
  }

  const open = context.isOpen(key);
  return (
    <li role="treeitem" aria-expanded={open}>
      <div className="tree-row" style={indent(level)}>
        <button type="button" className="fold" onClick={() => context.flip(key)}>
          {node.children.length > 0 ? (open ? "▾" : "▸") : ""} {node.name}
        </button>
        <span className="muted count">{countOf(node)}</span>
        {context.ignore && !prefix && holdsNew(node) && <IgnoreButton onClick={() => context.ignore!(root, submodule, node.path + "/")} />}
      </div>
      {open && (
        <ul role="group">
          {node.children.map((child) => (
            <NodeRow key={nodeKey(prefix, child)} node={child} prefix={prefix} level={level + 1} context={context} />
          ))}
        </ul>
      )}
    </li>
  );
}

type Listing = { state: "reading" } | { state: "failed"; error: string } | { state: "read"; files: string[] };

// A new folder git reports whole: its files are read when it is first unfolded.
function NewFolderRow({ node, file, root, submodule, level, context }: { node: TreeNode; file: StatusFile; root: string; submodule: string | null; level: number; context: RowContext }) {
  const [open, setOpen] = useState(false);
  const [listing, setListing] = useState<Listing | null>(null);
  const newFiles = context.model.backend.newFiles;
  const unfold = () => {
    setOpen(!open);
    if (listing || !newFiles) return;
    setListing({ state: "reading" });
    newFiles(root, file.path).then(
      (files: string[]) => setListing({ state: "read", files }),
      (error: unknown) => setListing({ state: "failed", error: errorWithout(error) }),
    );
  };
  return (
    <li role="treeitem" aria-expanded={open}>
      <div className="tree-row" style={indent(level)} title={`${node.name}: a new folder, all of it not committed yet`}>
        <button type="button" className="fold" onClick={unfold}>
          {open ? "▾" : "▸"}
        </button>
        <span className="op op-A" title="new">
          A
        </span>
        <span>{node.name}</span>
        <span className="muted count">{listing?.state === "read" ? listing.files.length : "new folder"}</span>
        {context.ignore && <IgnoreButton onClick={() => context.ignore!(root, submodule, file.path)} />}
      </div>
      {open && listing && (
        <ul role="group">
          {listing.state === "reading" && <li className="muted" style={indent(level + 1)}>Reading the folder…</li>}
          {listing.state === "failed" && <li className="patch-error" style={indent(level + 1)}>{listing.error}</li>}
          {listing.state === "read" && listing.files.length === 0 && <li className="muted" style={indent(level + 1)}>Nothing in it that git would keep.</li>}
          {listing.state === "read" &&
            listing.files.map((path) => (
              <li key={path} role="treeitem">
                <div className="tree-row" style={indent(level + 1)}>
                  <span className="op op-A" title="new">
                    A
                  </span>
                  <button type="button" className="file" title={path} onClick={() => context.open(path, submodule)}>
                    {path.slice(file.path.length)}
                  </button>
                  {context.ignore && <IgnoreButton onClick={() => context.ignore!(root, submodule, path)} />}
                </div>
              </li>
            ))}
        </ul>
      )}
    </li>
  );
}
