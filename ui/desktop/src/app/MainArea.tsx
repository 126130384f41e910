// The main area: the Git warning, the tabs, the page of the tab, and the error bar.

import type { AppModel, GitProblem, Views } from "../model/app";
import { StreamPageView } from "../stream/page/StreamPageView";
import { EmptyState } from "./EmptyState";
import { GitBanner } from "./GitBanner";
import { PanelBoundary } from "./PanelBoundary";
import { pageOf, shownTabs, TAB_LABELS, tabFacts } from "./tabs";

export function MainArea({ model }: { model: AppModel }) {
  const { nav, stream, checkout, errors, dialogs, views } = model;
  const gitProblem = model.gitProblem as GitProblem | null;
  const facts = tabFacts(model);
  const tabs = shownTabs(facts);
  const page = pageOf({ ...facts, tab: nav.tab, hasCurrent: stream.current !== null });
  const changed = stream.unplaced ? 0 : (checkout.status?.files.length ?? 0);
  const current = stream.current;
  const openWhere = dialogs.openWhere;
  // The guide, Team streams and the workspace pages are views of their own, and
  // the page is theirs only when they are there.
  const View = page in views ? views[page as keyof Views] : undefined;

  return (
    <main className="stream">
      {gitProblem && <GitBanner model={model} problem={gitProblem} />}
      {tabs.length > 0 && (
        <div className="tabs" role="tablist">
          {tabs.map((tab) => (
            <button
              key={tab}
              type="button"
              role="tab"
              aria-selected={nav.tab === tab}
              className={nav.tab === tab ? "tab active" : "tab"}
              onClick={() => nav.setTab(tab)}
            >
              {TAB_LABELS[tab]}
              {tab === "git" && changed > 0 && <span className="count">{changed}</span>}
            </button>
          ))}
        </div>
      )}
      <div className="page">
        <PanelBoundary name="page" className="page-crashed" report={errors.setError} resetKeys={[page, current?.id]}>
          {page === "stream" && <StreamPageView model={model} />}
          {page === "empty" && <EmptyState model={model} />}
          {page === "unplaced" && current && openWhere && (
            <div className="unplaced">
              <h2>This stream has no git repository yet</h2>
              <div className="actions">
                <button type="button" onClick={() => openWhere({ stream: current.id, mode: "create" })}>
                  Create a git repository…
                </button>
                <button type="button" onClick={() => openWhere({ stream: current.id, mode: "use" })}>
                  Use an existing checkout…
                </button>
              </div>
            </div>
          )}
          {View && <View model={model} />}
        </PanelBoundary>
      </div>
      {errors.error && !gitProblem && (
        <div className="error" role="alert">
          <span>{errors.error}</span>
          <button type="button" aria-label="Dismiss" onClick={() => errors.setError(null)}>
            ×
          </button>
        </div>
      )}
    </main>
  );
}
