// The panel for reading what changed, laid out from its parts: the head, the
// bars that ask or tell, the architecture or the file list beside the find bar,
// the cards and the end section. Tucked away, it is a handle.

import { type CSSProperties } from "react";

import { CodeFindings } from "../../architecture/CodeFindings";
import { ArchitectureView } from "../../architecture/ArchitectureView";
import type { AppModel } from "../../model/app";
import type { ChangesTarget } from "../../model/changes";
import { RenameBar } from "../RenameBar";
import { CardColumn } from "./CardColumn";
import { DiffEnd } from "./DiffEnd";
import { DiffHead } from "./DiffHead";
import { Edge } from "./Edge";
import { FileListPane } from "./FileListPane";
import { FindBar } from "./FindBar";
import { LeaveBar } from "./LeaveBar";
import { PickedBar } from "./PickedBar";
import { PutBackBar } from "./PutBackBar";
import { usePanel } from "./usePanel";

export function DiffPanel({ model, target, viewedKey }: { model: AppModel; target: ChangesTarget; viewedKey: string }) {
  const panel = usePanel(model, target, viewedKey);
  const { files, entries, look, arch, find, leaving, edit } = panel;
  const { picks } = panel.list;

  if (panel.tucked) {
    return (
      <button type="button" className="diff-handle" title="Back to the diff, as you left it" onClick={() => model.changes.untuck()}>
        ‹ {target.title}
        {files.length > 1 && ` · ${panel.viewedCount}/${files.length} viewed`}
      </button>
    );
  }

  const withList = panel.withList && panel.loaded;
  const style = { width: `${look.panelWidth}px` } as CSSProperties;
  return (
    <div className="diff-layer" onMouseDown={(event) => event.target === event.currentTarget && panel.close()}>
      <aside className="diff-panel" style={style} role="dialog" aria-label="Changes">
        <Edge
          label="Resize the diff"
          step={40}
          onMove={(delta) => look.setWidth(look.panelWidth - delta)}
          onDrag={(x) => look.setWidth(window.innerWidth - x)}
          className="diff-edge"
        />
        <DiffHead panel={panel} />
        {leaving.pending && <LeaveBar leaving={leaving} />}
        {target.diff?.note && <p className="diff-note warn">{target.diff.note}</p>}
        {arch.shown && arch.arch && (
          <div className="diff-arch">
            {arch.endsKnown ? (
              <ArchitectureView loadKey={arch.arch.key} loaders={arch.arch.loaders} ends emptyText="No module at either end of this change." />
            ) : (
              <p className="muted">Loading…</p>
            )}
          </div>
        )}
        {!arch.shown && arch.read.reading?.state === "ready" && arch.read.reading.code && <CodeFindings code={arch.read.reading.code} view={arch.read.reading.view} />}
        <div className="diff-body" hidden={arch.shown}>
          {withList && <FileListPane panel={panel} />}
          {withList && (
            <Edge
              label="Resize the file list"
              step={20}
              onMove={(delta) => look.setListWidth(look.listWidth + delta)}
              onDrag={(x) => look.setListWidth(x - (window.innerWidth - look.panelWidth))}
              className="diff-list-edge"
            />
          )}
          <div className="diff-main" ref={panel.scroller} onScroll={panel.onScroll} onMouseMove={panel.onPointer}>
            <FindBar panel={panel} />
            {panel.renaming && edit && (
              <RenameBar
                name={panel.renaming}
                paths={[...new Set(panel.list.shown.filter((entry) => !entry.file.pointer && !entry.file.binary && entry.file.op !== "D").map((entry) => entry.file.path))]}
                edit={edit}
                usesOutside={panel.usesOutside}
                unsaved={leaving.unsaved.map((editor) => editor.path)}
                onClose={() => panel.setRenaming(null)}
                onDone={panel.renamed}
              />
            )}
            {picks.size > 0 && <PickedBar picks={picks} parts={panel.parts} entries={entries} onShowAll={() => panel.list.setPicks(new Set())} />}
            {(panel.putBacks.done.length > 0 || panel.putBacks.note) && <PutBackBar putBacks={panel.putBacks} />}
            {!panel.loaded && !target.error && <p className="muted">Loading…</p>}
            {target.error && <p className="patch-error">{target.error}</p>}
            {panel.loaded && entries.length === 0 && <p className="muted">{emptyText(target)}</p>}
            {panel.loaded && entries.length > 0 && panel.list.listed.length === 0 && !find.pattern && <p className="muted">No file matches the filter.</p>}
            {find.pattern && panel.totalHits === 0 && entries.length > 0 && (
              <p className="muted">{picks.size > 0 ? `Nothing in what is picked matches “${find.sought.trim()}”.` : `Nothing matches “${find.sought.trim()}”.`}</p>
            )}
            <CardColumn panel={panel} />
            {panel.loaded && panel.shownFiles.length > 1 && <DiffEnd files={panel.shownFiles} isViewed={panel.isViewed} onGoTo={panel.scrollTo} />}
          </div>
        </div>
      </aside>
    </div>
  );
}

function emptyText(target: ChangesTarget): string {
  if (target.steps && target.scope === "commits") return "The branch has no commits of its own yet.";
  if (target.steps) return "No turn has changed files yet.";
  return "No file changes.";
}
