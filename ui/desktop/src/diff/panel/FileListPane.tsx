// The panel's file list or step rail, with the filter a long list offers.

import { plural } from "../../stream/transcript/text";
import type { Part } from "../entries";
import { FileList } from "../FileList";
import { listRowsOf } from "../listRows";
import type { PanelState } from "./usePanel";

export function FileListPane({ panel }: { panel: PanelState }) {
  const { files, entries, kindsPresent, look, list } = panel;
  const { listed, picks } = list;
  const steps = !!panel.target.steps;
  return (
    <nav className="diff-list" aria-label="Files" style={{ flexBasis: look.listWidth }} ref={panel.fileList}>
      {files.length >= 8 && (
        <div className="diff-filter">
          <input type="search" placeholder="Filter files" aria-label="Filter files by path" value={list.text} onChange={(event) => list.setText(event.currentTarget.value)} />
          {kindsPresent.length > 1 &&
            kindsPresent.map(([letter, label]) => (
              <button key={letter} type="button" className="chip" aria-pressed={list.kinds.has(letter)} onClick={() => list.toggleKind(letter)}>
                {label}
              </button>
            ))}
          {panel.review.commented.size > 0 && (
            <button type="button" className="chip" aria-pressed={list.withComments} onClick={list.toggleWithComments}>
              With comments
            </button>
          )}
          {listed.length !== entries.length && (
            <span className="muted">
              {listed.length} of {plural(entries.length, "file")}
            </span>
          )}
        </div>
      )}
      <FileList
        rows={listRowsOf(panel.parts, { listed, steps, inFolders: look.inFolders, folded: look.listFolds, isViewed: panel.isViewed, detours: panel.stepDetours, openDetours: list.openDetours })}
        onOpenDetour={list.toggleDetour}
        steps={steps}
        scroller={panel.fileList}
        group={(part: Part) => <GroupHeading part={part} picked={picks.has(part.key)} onPick={(more) => list.pick(part.key, more)} />}
        onFold={look.foldList}
        picks={picks}
        current={panel.current}
        hits={panel.find.hits}
        isViewed={panel.isViewed}
        onPick={list.pick}
      />
    </nav>
  );
}

function GroupHeading({ part, picked, onPick }: { part: Part; picked: boolean; onPick(more: boolean): void }) {
  const sub = part.submodule;
  const title = "Click to show only this; click again for all. Ctrl+click picks more.";
  if (!sub)
    return (
      <button type="button" className={"group-head" + (picked ? " picked" : "")} title={title} onClick={(event) => onPick(event.ctrlKey || event.metaKey)}>
        Top level
      </button>
    );
  const where = sub.branch ?? (sub.to ? "detached at " + sub.to.slice(0, 7) : "detached");
  const op = part.pointer?.op === "A" ? "added" : part.pointer?.op === "D" ? "removed" : null;
  const line = [where, op, sub.commits.length ? plural(sub.commits.length, "commit") : null].filter(Boolean).join(" · ");
  const moves = part.pointer?.op === "M" && sub.from && sub.to ? ` · moves from ${sub.from.slice(0, 7)} to ${sub.to.slice(0, 7)}` : "";
  return (
    <button type="button" className={"group-head" + (picked ? " picked" : "")} title={title + moves} onClick={(event) => onPick(event.ctrlKey || event.metaKey)}>
      <code>{sub.path}</code> <span className="muted">{line}</span>
      {sub.unrecorded && (
        <span className="warn" title="The top level does not record these commits yet; its next commit does.">
          {" "}
          not recorded yet
        </span>
      )}
      {sub.uncommitted > 0 && (
        <span className="warn" title={sub.uncommitted === 1 ? "1 file has changes not committed in it yet." : `${sub.uncommitted} files have changes not committed in it yet.`}>
          {" "}
          {sub.uncommitted} not committed
        </span>
      )}
      {sub.note && (
        <span className="warn" title={sub.note[0].toUpperCase() + sub.note.slice(1) + "."}>
          {" "}
          files not shown
        </span>
      )}
    </button>
  );
}
