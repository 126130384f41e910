// The panel's head: the title or the tabs of which changes, the tabs of what to
// show, how much changed and how much of it is viewed, the view menu and Close.

import { SCOPE_LABELS } from "../../model/changes";
import { spreadOf } from "../entries";
import type { PanelState } from "./usePanel";
import { ViewMenu } from "./ViewMenu";

export function DiffHead({ panel }: { panel: PanelState }) {
  const { target, offered, arch, files } = panel;
  const withTabs = offered.length > 1;
  return (
    <header className="diff-head">
      {!withTabs && <h2>{target.title}</h2>}
      {withTabs && (
        <div className="scope-tabs" role="tablist" aria-label="Which changes">
          {offered.map((scope) => (
            <button
              key={scope}
              type="button"
              role="tab"
              aria-selected={scope === target.scope}
              className={scope === target.scope ? "tab active" : "tab"}
              onClick={() => panel.showScope(scope)}
            >
              {SCOPE_LABELS[scope]}
            </button>
          ))}
        </div>
      )}
      {arch.arch && (
        <div className="scope-tabs view-tabs" role="tablist" aria-label="What to show">
          <button type="button" role="tab" aria-selected={!arch.shown} className={arch.shown ? "tab" : "tab active"} onClick={() => arch.choose("code")}>
            Code
          </button>
          <button
            type="button"
            role="tab"
            aria-selected={arch.shown}
            className={arch.shown ? "tab active" : "tab"}
            onPointerEnter={arch.readAhead}
            onFocus={arch.readAhead}
            onClick={() => arch.choose("architecture")}
          >
            Architecture
          </button>
        </div>
      )}
      {target.context && (
        <span className="muted diff-context" title={target.context}>
          {target.context}
        </span>
      )}
      {target.refreshing && (
        <span className="muted" title="This is how it was when you last opened it; the latest is being loaded">
          Updating…
        </span>
      )}
      {panel.loaded && (
        <span className="diff-spread">
          {spreadOf(panel.parts, target.steps)} <span className="added">+{panel.added}</span> <span className="removed">−{panel.removed}</span>
        </span>
      )}
      {files.length > 1 && (
        <span className="diff-progress" title="Press v to mark the file you are reading viewed and go on to the next">
          {panel.viewedCount} of {files.length} viewed <progress value={panel.viewedCount} max={files.length} />
        </span>
      )}
      <ViewMenu panel={panel} />
      <button type="button" className="icon" title="Close (Esc)" aria-label="Close (Esc)" onClick={panel.close}>
        ×
      </button>
    </header>
  );
}
