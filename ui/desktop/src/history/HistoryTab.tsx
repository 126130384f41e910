// The History tab: the open checkout's commits and the streams behind them,
// searched by words, author, file, month and whether a stream made them.

import { useEffect, useMemo, useRef, useState } from "react";

import { BranchPicker } from "../app/BranchPicker";
import type { AppModel } from "../model/app";
import { readStored, writeStored } from "../model/prefs";
import type { BranchView } from "../model/types";
import { CommitList } from "./CommitList";
import { FIRST_FILTERS, isFiltered, queryOf, type HistoryFilters, type HistoryPage } from "./historyRows";
import { StreamMatches } from "./StreamMatches";
import { useHistoryPages, type ReadPage } from "./useHistoryPages";

export function HistoryTab({ model }: { model: AppModel }) {
  const workspace = model.nav.workspace;
  if (!workspace || !model.backend.history) return null;
  // Nothing read for one checkout is shown for the next.
  return <HistoryOf key={workspace} model={model} workspace={workspace} />;
}

const GROUP_KEY = "history-group";

function HistoryOf({ model, workspace }: { model: AppModel; workspace: string }) {
  const { backend, nav, actions, checkout, changes } = model;
  const ask = changes.historyAsk;
  const [filters, setFilters] = useState<HistoryFilters>(() =>
    ask ? { ...FIRST_FILTERS, path: ask.path, submodule: ask.submodule ?? "" } : FIRST_FILTERS,
  );
  const [grouped, setGrouped] = useState(() => readStored(GROUP_KEY) !== "off");
  const applied = useRef(ask);
  useEffect(() => {
    if (!ask || ask === applied.current) return;
    applied.current = ask;
    setFilters((old) => ({ ...old, path: ask.path, submodule: ask.submodule ?? "" }));
  }, [ask]);

  const query = useMemo(() => queryOf(filters), [filters]);
  const readPage = useMemo<ReadPage>(() => async (sent) => (await backend.history!(workspace, sent)) as HistoryPage, [backend, workspace]);
  // The branch watcher may name a commit's stream only after HEAD moved to it.
  const linked = checkout.branchCommits?.commits.reduce((count, commit) => count + commit.streams.length, 0) ?? 0;
  const head = checkout.status?.head ?? null;
  const pages = useHistoryPages(readPage, query, `${head}:${linked}`);
  const filtered = isFiltered(query);
  const set = (change: Partial<HistoryFilters>) => setFilters((old) => ({ ...old, ...change }));

  const open = (stream: { id: string }, here: boolean) => {
    if (here) nav.showStream(stream.id);
    else void actions.openFromTeam(stream.id);
  };
  const isHere = (id: string) => nav.streams.some((stream) => stream.id === id);

  const moreButton = pages.next !== null && (
    <div className="history-more">
      <button type="button" disabled={pages.loading} onClick={pages.loadOlder}>
        {pages.loading ? "Loading…" : filtered ? "Search older commits" : "Load older commits"}
      </button>
      {filtered && <span className="muted">{pages.read.toLocaleString() + " commits searched so far"}</span>}
    </div>
  );

  return (
    <div className="history-tab">
      <input
        type="search"
        className="history-search"
        aria-label="Search commits and the streams behind them"
        placeholder="Search commits and the streams behind them"
        value={filters.text}
        onChange={(event) => set({ text: event.target.value })}
      />
      <div className="history-filters">
        {filters.submodule ? (
          <span>
            {"History of submodule "}
            <code>{filters.submodule}</code>{" "}
            <button type="button" className="link" onClick={() => set({ submodule: "", path: "" })}>
              Back to the top level
            </button>
          </span>
        ) : (
          <RevPicker branches={checkout.status?.branches ?? []} current={checkout.status?.branch ?? null} rev={filters.rev} onChange={(rev) => set({ rev })} />
        )}
        <label>
          {"Author "}
          <input type="text" value={filters.author} onChange={(event) => set({ author: event.target.value })} />
        </label>
        <label>
          {"File or folder "}
          <input type="text" value={filters.path} onChange={(event) => set({ path: event.target.value })} />
        </label>
        <label>
          {"Up to "}
          <input type="month" value={filters.before} onChange={(event) => set({ before: event.target.value })} />
        </label>
        <label>
          <input type="checkbox" checked={filters.onlyStreams} onChange={(event) => set({ onlyStreams: event.target.checked })} />
          {" Only commits with a stream"}
        </label>
        <label>
          <input
            type="checkbox"
            checked={grouped}
            onChange={(event) => {
              setGrouped(event.target.checked);
              writeStored(GROUP_KEY, event.target.checked ? null : "off");
            }}
          />
          {" One row per stream"}
        </label>
        {filtered && (
          <button type="button" className="link" onClick={() => set({ text: "", author: "", path: "", before: "", onlyStreams: false })}>
            Clear search
          </button>
        )}
      </div>
      {pages.offline && <p className="muted history-offline">The team server is not reachable, so only the streams on this computer were searched.</p>}
      {pages.error && (
        <p className="history-error" role="alert">
          {pages.error}
        </p>
      )}
      {pages.streams.length > 0 && (
        <StreamMatches
          words={query.text}
          streams={pages.streams}
          all={pages.allStreams}
          setAll={pages.setAllStreams}
          onOpen={(match) => open(match, match.here)}
        />
      )}
      {pages.commits === null && !pages.error && <p className="loading-note muted">Loading…</p>}
      {pages.commits !== null && pages.commits.length > 0 && (
        <CommitList commits={pages.commits} grouped={grouped} onOpen={(stream) => open(stream, isHere(stream.id))} />
      )}
      {pages.commits !== null && pages.commits.length === 0 && !pages.loading && (
        <p className="muted history-none">{noneText(filtered, pages.next, pages.read)}</p>
      )}
      {moreButton}
    </div>
  );
}

function noneText(filtered: boolean, next: number | null, read: number): string {
  if (!filtered) return "No commits to show.";
  if (next === null) return "No commits match.";
  return "No commits match among the " + read.toLocaleString() + " searched so far.";
}

// The branch the history starts from: every branch but the checked-out one,
// which is "HEAD"; the remote's main branch first.
function RevPicker({ branches, current, rev, onChange }: { branches: BranchView[]; current: string | null; rev: string; onChange(rev: string): void }) {
  const extra = useMemo(() => [{ value: "HEAD", label: (current ?? "HEAD") + " (checked out)" }], [current]);
  const first = useMemo(() => {
    const main = ["origin/main", "origin/master"].find((name) => branches.some((branch) => branch.name === name));
    return main ? [main] : [];
  }, [branches]);
  return (
    <span className="history-rev">
      {"History of "}
      <BranchPicker branches={branches} value={rev} onChange={onChange} label="History of" extra={extra} include={notCurrent} first={first} />
    </span>
  );
}

const notCurrent = (branch: { current?: boolean }) => !branch.current;
