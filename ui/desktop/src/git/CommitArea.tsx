// The "Uncommitted" entry of the Git tab's log: every uncommitted change of the
// checkout, submodules included, each with a check box, and the commit form
// that makes a new commit or changes the last one.

import { useEffect, useImperativeHandle, useLayoutEffect, useMemo, useRef, useState, type Ref } from "react";

import type { Backend } from "../model/app";
import { plural } from "../stream/transcript/text";
import { offersOf, type GitActs, type Offers } from "./acts";
import {
  areaOf,
  canChangeLast,
  capped,
  checkAll,
  checkNone,
  checkStateOf,
  commitPaths,
  emptySelection,
  FILTER_ABOVE,
  filtered,
  firstLine,
  formOf,
  hasChildren,
  insideStuck,
  isNew,
  isNewFolder,
  keepInStep,
  keysOfEntry,
  keySet,
  leftGroups,
  leftLinkText,
  letterOf,
  linesOf,
  renamedName,
  rowsOf,
  setChecked,
  short7,
  showRestText,
  stuckTag,
  submoduleTag,
  toggleOpened,
  under,
  withFolderFiles,
  type Area,
  type Choice,
  type Entry,
  type Row,
  type Selection,
} from "./commitArea";
import { errorWithout, useIgnoreDialog } from "./IgnoreDialog";
import { ConfirmDialog, DotsMenu, Lines, TriCheck, typing, type Confirm, type MenuItem } from "./parts";
import { suggestedRules } from "./tree";
import type { BranchCommitsView, LastCommitView, StatusView } from "./types";

export interface CommitAreaProps {
  status: StatusView;
  branchCommits: BranchCommitsView | null;
  lastCommit: LastCommitView | null;
  // Reads (`new_files`, the ignore rules) and, by the methods it has, which actions are offered.
  backend: Backend;
  // The tab's action controller; without it no action is offered.
  acts: GitActs | null;
  // Any key press or input in the message box or the filter, for the status reads that wait for typing.
  onTyping(): void;
  onOpenFile(path: string, submodule: string | null): void;
  // Reads the status again, as after ignore rules were added.
  onRefresh(): void;
  // Whether some choice is checked, told whenever that flips, for the next-step card.
  onChecked?(some: boolean): void;
  ref?: Ref<CommitAreaHandle>;
}

export interface CommitAreaHandle {
  // Starts changing the last commit, as the newest commit's menu asks.
  changeLast(): void;
  focusMessage(): void;
}

interface Draft {
  message: string;
  mode: "new" | "amend";
  takeOut: ReadonlySet<string>;
  subBranch: string;
  // The unchecked set from before amend mode, given back when it ends.
  remembered: ReadonlySet<string> | null;
}

interface Kept {
  selection: Selection;
  flipped: ReadonlySet<string>;
  draft: Draft;
}

// What the author chose, kept per checkout while the window lives.
const kept = new Map<string, Kept>();
const fresh = (): Kept => ({ selection: emptySelection(), flipped: new Set(), draft: { message: "", mode: "new", takeOut: new Set(), subBranch: "", remembered: null } });

export function CommitArea({ status, branchCommits, lastCommit, backend, acts, onTyping, onOpenFile, onRefresh, onChecked, ref }: CommitAreaProps) {
  const workspace = status.workspace;
  const [state, setState] = useState<Kept>(() => kept.get(workspace) ?? fresh());
  const [shownWorkspace, setShownWorkspace] = useState(workspace);
  if (shownWorkspace !== workspace) {
    setShownWorkspace(workspace);
    setState(kept.get(workspace) ?? fresh());
  }
  useEffect(() => {
    kept.set(workspace, state);
  }, [workspace, state]);
  const { selection, flipped, draft } = state;
  const setSelection = (change: (was: Selection) => Selection) => setState((was) => ({ ...was, selection: change(was.selection) }));
  const setDraft = (change: Partial<Draft>) => setState((was) => ({ ...was, draft: { ...was.draft, ...change } }));

  const [reading, setReading] = useState<ReadonlyMap<string, string | null>>(new Map());
  const [filter, setFilter] = useState("");
  const [showAll, setShowAll] = useState(false);
  const ignoring = useIgnoreDialog(backend, onRefresh);
  const [confirm, setConfirm] = useState<Confirm | null>(null);
  const messageBox = useRef<HTMLTextAreaElement>(null);
  const form = useRef<HTMLFormElement>(null);

  const offers = useMemo(() => offersOf(backend, acts), [backend, acts]);
  const working = acts?.working ?? false;
  const area = useMemo(() => areaOf(status.files, selection), [status.files, selection]);
  const keys = keySet(area.entries);
  const someChecked = area.picked > 0;
  // Before the paint, so that the card never shows a rule the checks no longer give.
  useLayoutEffect(() => onChecked?.(someChecked), [someChecked, onChecked]);

  // A new status keeps the choices that still mean something and reads open folders again.
  const generation = useRef(0);
  const shownKeys = useRef<string | null>(null);
  useEffect(() => {
    if (shownKeys.current === keys) return;
    shownKeys.current = keys;
    generation.current++;
    setReading(new Map());
    setSelection((was) => keepInStep(was, area.entries));
  }, [keys]);

  const rootOf = (repo: string) => (repo ? workspace + "/" + repo : workspace);

  useEffect(() => {
    const newFiles = backend.newFiles;
    if (!newFiles) return;
    for (const entry of area.entries) {
      if (!isNewFolder(entry.file) || !selection.opened.has(entry.key) || selection.folderFiles.has(entry.key) || reading.has(entry.key)) continue;
      const asked = generation.current;
      setReading((was) => new Map(was).set(entry.key, null));
      newFiles(rootOf(entry.repo), entry.path).then(
        (files: string[]) => {
          if (asked !== generation.current) return;
          setSelection((was) => withFolderFiles(was, entry, files));
          setReading((was) => {
            const next = new Map(was);
            next.delete(entry.key);
            return next;
          });
        },
        (error: unknown) => {
          if (asked === generation.current) setReading((was) => new Map(was).set(entry.key, errorWithout(error)));
        },
      );
    }
  });

  const last = lastCommit;
  const changeable = offers.amend && canChangeLast(status, branchCommits, last);
  const mode = draft.mode === "amend" && changeable ? "amend" : "new";
  const dirty = status.files.length > 0;

  const enterAmend = () => {
    if (!last) return;
    setState((was) => ({
      ...was,
      selection: checkNone(was.selection, area.entries),
      draft: { ...was.draft, mode: "amend", takeOut: new Set(), remembered: was.selection.unchecked, message: was.draft.message.trim() === "" ? last.message : was.draft.message },
    }));
    requestAnimationFrame(() => form.current?.scrollIntoView?.({ block: "nearest" }));
  };
  const leaveAmend = () =>
    setState((was) => ({
      ...was,
      selection: { ...was.selection, unchecked: was.draft.remembered ?? was.selection.unchecked },
      draft: { ...was.draft, mode: "new", takeOut: new Set(), remembered: null, message: last && was.draft.message === last.message ? "" : was.draft.message },
    }));

  // When the last commit can no longer be changed (HEAD moved on), the form is back to a new commit with the old choices.
  useEffect(() => {
    if (draft.mode === "amend" && !changeable) leaveAmend();
  }, [draft.mode, changeable]);

  useImperativeHandle(ref, () => ({
    changeLast: () => {
      if (mode !== "amend") enterAmend();
    },
    focusMessage: () => {
      messageBox.current?.scrollIntoView?.({ block: "nearest" });
      messageBox.current?.focus();
    },
  }));

  const flip = (key: string) =>
    setState((was) => {
      const next = new Set(was.flipped);
      if (!next.delete(key)) next.add(key);
      return { ...was, flipped: next };
    });

  const rows = useMemo(() => rowsOf({ area, flipped, opened: selection.opened, reading: new Set(reading.keys()) }), [area, flipped, selection.opened, reading]);
  const filtering = area.choices.length > FILTER_ABOVE && filter.trim() !== "";
  const matches = useMemo(() => (filtering ? filtered(area.choices, filter) : []), [filtering, area, filter]);

  // Typing a message draws the form again, never the list.
  const ctx = useMemo<RowContext>(() => ({
    area,
    status,
    offers,
    working,
    readFailures: reading,
    opened: selection.opened,
    check: (keys, on) => setSelection((was) => setChecked(was, keys, on)),
    unfold: (entry) => setSelection((was) => toggleOpened(was, entry.key)),
    flip,
    open: (repo, path) => onOpenFile(path, repo || null),
    ignore: offers.ignore ? (repo, path) => ignoring.open([{ root: rootOf(repo), label: repo || null, lines: suggestedRules(path) }]) : null,
    discard: offers.change ? (repo, paths, name) => void acts!.change!({ kind: "discard", root: rootOf(repo), paths }, `Discarded ${name}.`) : null,
    update: offers.update ? (key) => void acts!.updateSubmodules!([key]) : null,
  }), [area, status, offers, working, reading, selection.opened, onOpenFile, workspace]);
  const list = useMemo(() => {
    if (filtering)
      return (
        <ul className="git-files flat">
          {matches.length === 0 && <li className="muted">No changed file matches.</li>}
          {matches.map((choice) => (
            <FlatRow key={choice.key} choice={choice} ctx={ctx} />
          ))}
        </ul>
      );
    const { shown, hidden } = capped(rows, showAll);
    return (
      <ul className="git-files" role="tree" aria-label="Uncommitted changes">
        {shown.map((row) => (
          <RowView key={row.key} row={row} ctx={ctx} />
        ))}
        {hidden > 0 && (
          <li>
            <button type="button" className="link" onClick={() => setShowAll(true)}>
              {showRestText(hidden)}
            </button>
          </li>
        )}
      </ul>
    );
  }, [filtering, matches, rows, showAll, ctx]);

  const menu: MenuItem[] = [];
  if (offers.change && dirty) {
    const chosen = area.chosen.length;
    const some = !area.acrossRepos && chosen > 0 && chosen < area.choices.length;
    menu.push({
      label: some ? `Set the ${chosen} checked aside` : "Set aside",
      title: "Puts them away, new files too, as git stash does; Bring back returns them",
      run: () => void acts!.change!({ kind: "stash", paths: some ? area.chosen : null }, some ? `Set ${plural(chosen, "file")} aside.` : "Set the changes aside."),
    });
    menu.push({
      label: "Discard all…",
      danger: true,
      run: () =>
        setConfirm({
          title: "Discard every uncommitted change?",
          text: plural(status.files.length, "file") + " go back to the last commit; new files are deleted.",
          button: "Discard all",
          run: async () => (await acts!.change!({ kind: "discard", root: workspace, paths: status.files.map((file) => file.path) }, "Discarded every change.")) !== null,
        }),
    });
  }

  const groups = leftGroups(area);
  const leftText = offers.ignore && mode === "new" ? leftLinkText(groups) : null;

  return (
    <section className="git-entry uncommitted" aria-label="Uncommitted">
      <header className="git-entry-head">
        <h3>Uncommitted</h3>
        <span className="muted">{dirty ? plural(area.choices.length, "file") : "nothing"}</span>
        {area.lines && <Lines {...area.lines} />}
        {area.choices.length > FILTER_ABOVE && (
          <input
            type="search"
            className="filter"
            placeholder="Filter files"
            aria-label="Filter files"
            value={filter}
            {...typing(onTyping, setFilter)}
          />
        )}
        {dirty && (
          <>
            <button type="button" className="link" onClick={() => setSelection(checkAll)}>
              All
            </button>
            <button type="button" className="link" onClick={() => setSelection((was) => checkNone(was, area.entries))}>
              None
            </button>
            <DotsMenu label="More for the uncommitted changes" items={menu} disabled={working} />
          </>
        )}
      </header>
      {dirty && list}
      {leftText && (
        <button
          type="button"
          className="link"
          onClick={() => ignoring.open(groups.map((group) => ({ root: rootOf(group.repo), label: group.repo || null, lines: group.rules })))}
        >
          {leftText}
        </button>
      )}
      {(dirty || mode === "amend") && (
        <CommitForm
          formRef={form}
          messageBox={messageBox}
          status={status}
          area={area}
          draft={draft}
          mode={mode}
          last={last}
          changeable={changeable}
          offers={offers}
          working={working}
          onTyping={onTyping}
          setDraft={setDraft}
          enterAmend={enterAmend}
          leaveAmend={leaveAmend}
          submit={async (form) => {
            if (!acts) return;
            let ok = false;
            if (mode === "amend" && form.plan && last) ok = await acts.amend!(form.plan, `Changed ${short7(last.sha)}: ${form.parts.join(", ")}.`);
            else if (area.acrossRepos)
              ok = await acts.commitRepos!(
                draft.message.trim(),
                area.detached.length > 0 ? draft.subBranch.trim() || status.branch : null,
                [...area.selections].map(([submodule, paths]) => ({ submodule, paths })),
              );
            else ok = await acts.commit!(draft.message.trim(), commitPaths(area), area.picked);
            if (ok)
              setState((was) => ({
                ...was,
                selection: { ...was.selection, unchecked: was.draft.remembered ?? was.selection.unchecked },
                draft: { message: "", mode: "new", takeOut: new Set(), subBranch: "", remembered: null },
              }));
          }}
        />
      )}
      {ignoring.dialog}
      {confirm && <ConfirmDialog confirm={confirm} working={working} onClose={() => setConfirm(null)} />}
    </section>
  );
}

interface RowContext {
  area: Area;
  status: StatusView;
  offers: Offers;
  working: boolean;
  readFailures: ReadonlyMap<string, string | null>;
  opened: ReadonlySet<string>;
  check(keys: string[], on: boolean): void;
  unfold(entry: Entry): void;
  flip(key: string): void;
  open(repo: string, path: string): void;
  ignore: ((repo: string, path: string) => void) | null;
  discard: ((repo: string, paths: string[], name: string) => void) | null;
  update: ((key: string) => void) | null;
}

const indent = (level: number) => ({ paddingLeft: 8 + 16 * level });

// `path` is what the ignore rules are suggested for: the path, or a folder's path with "/".
function RowActions({ ctx, repo, path, paths, name, fresh, inStuck }: { ctx: RowContext; repo: string; path: string; paths: string[]; name: string; fresh: boolean; inStuck: boolean }) {
  if (inStuck) return null;
  return (
    <span className="row-actions">
      {fresh && ctx.ignore && (
        <button type="button" className="link" title="Make git stop listing it, with a rule in .gitignore" onClick={() => ctx.ignore!(repo, path)}>
          Ignore…
        </button>
      )}
      {ctx.discard && paths.length > 0 && (
        <button
          type="button"
          className="link"
          disabled={ctx.working}
          title={fresh ? "Delete it; Undo brings it back" : "Put it back as the last commit has it; Undo brings it back"}
          onClick={() => ctx.discard!(repo, paths, name)}
        >
          Discard
        </button>
      )}
    </span>
  );
}

function RowView({ row, ctx }: { row: Row; ctx: RowContext }) {
  const { area } = ctx;
  if (row.kind === "folder") {
    const keys = row.choices.map((choice) => choice.key);
    const own = row.leaves.filter((leaf) => leaf.repo === row.repo && !hasChildren(leaf));
    const fresh = row.leaves.some((leaf) => isNew(leaf.file));
    const lines = linesOf(row.leaves.filter(area.isChange));
    return (
      <li role="treeitem" aria-expanded={row.open} className="tree-row git-row folder" style={indent(row.level)}>
        <button type="button" className="fold" aria-label={(row.open ? "Fold " : "Unfold ") + row.name} onClick={() => ctx.flip(row.key)}>
          {row.open ? "▾" : "▸"}
        </button>
        <TriCheck state={checkStateOf(area, keys)} disabled={keys.length === 0} label={"Commit " + row.name + "/"} onChange={(on) => ctx.check(keys, on)} />
        <span className="name">{row.name}/</span>
        <span className="muted count">{row.choices.length}</span>
        <RowActions
          ctx={ctx}
          repo={row.repo}
          path={row.path + "/"}
          paths={own.map((leaf) => leaf.path)}
          name={row.name + "/"}
          fresh={fresh}
          inStuck={own.length === 0 || insideStuck(area.stuck, own[0])}
        />
        {lines && <Lines {...lines} />}
      </li>
    );
  }
  if (row.kind === "folder-note") {
    const failure = ctx.readFailures.get(row.folder.key);
    const text = failure ? failure : ctx.readFailures.has(row.folder.key) ? "Reading the folder…" : "Nothing in it that git would keep.";
    return (
      <li className={failure ? "patch-error tree-row git-row" : "muted tree-row git-row"} style={indent(row.level)}>
        {text}
      </li>
    );
  }
  if (row.kind === "folder-file") {
    const { choice } = row;
    return (
      <li role="treeitem" className="tree-row git-row" style={indent(row.level)}>
        <input type="checkbox" aria-label={"Commit " + choice.key} checked={area.checked(choice.key)} onChange={(event) => ctx.check([choice.key], event.currentTarget.checked)} />
        <span className="op op-A" title="new">
          A
        </span>
        <button type="button" className="file" title={choice.path} onClick={() => ctx.open(choice.repo, choice.path)}>
          {row.name}
        </button>
        <RowActions ctx={ctx} repo={choice.repo} path={choice.path} paths={[choice.path]} name={row.name} fresh inStuck={false} />
        <span className="muted">new</span>
      </li>
    );
  }
  return <EntryRow entry={row.entry} name={row.name} level={row.level} ctx={ctx} />;
}

function EntryRow({ entry, name, level, ctx }: { entry: Entry; name: string; level: number; ctx: RowContext }) {
  const { area, status } = ctx;
  const { file } = entry;
  const stuck = area.stuck.includes(entry);
  const inStuck = insideStuck(area.stuck, entry);
  const keys = stuck || inStuck ? [] : keysOfEntry(area, entry);
  const check = stuck ? (
    <input type="checkbox" aria-label={"Commit " + entry.key} checked={false} disabled title="Bring the submodule in step first" onChange={() => undefined} />
  ) : (
    // A submodule's own key goes with its changes, but only its changes tell whether it is checked.
    <TriCheck state={checkStateOf(area, hasChildren(entry) ? keys.slice(1) : keys)} disabled={keys.length === 0} label={"Commit " + entry.key} onChange={(on) => ctx.check(keys, on)} />
  );

  if (file.submodule !== null) {
    const tag = submoduleTag(file);
    const warn = stuckTag(file);
    const choices = area.choices.filter((choice) => under(entry.key, choice.repo));
    const lines = linesOf(area.changes.filter((change) => under(entry.key, change.repo)));
    return (
      <li role="treeitem" className="tree-row git-row submodule" style={indent(level)}>
        {check}
        <span className="name">{name}</span>
        <span className={tag.warn ? "tag warn" : "tag"} title="A repository of its own, committed with the others">
          {tag.text}
        </span>
        {!hasChildren(entry) && !stuck && <span className="muted">new commits</span>}
        {warn && stuck && (
          <span className="tag warn" title={warn.title}>
            {warn.text}
          </span>
        )}
        {warn && stuck && ctx.update && (
          <button type="button" disabled={ctx.working} onClick={() => ctx.update!(entry.key)}>
            {warn.button}
          </button>
        )}
        <span className="muted count">{choices.length}</span>
        {lines && <Lines {...lines} />}
      </li>
    );
  }

  const newFolder = isNewFolder(file);
  const fresh = isNew(file);
  const { letter, word } = letterOf(file);
  const conflicted = (entry.repo === "" && status.conflicts.some((c) => c.path === entry.path)) || file.staged === "U" || file.unstaged === "U";
  const read = area.choicesOf(entry).filter((choice) => choice.inFolder);
  const opened = ctx.opened.has(entry.key);
  return (
    <li role="treeitem" aria-expanded={newFolder && ctx.offers.newFiles ? opened : undefined} className="tree-row git-row" style={indent(level)}>
      {newFolder && ctx.offers.newFiles ? (
        <button type="button" className="fold" title="Show its files, to choose among them" aria-label={"Show the files of " + name} onClick={() => ctx.unfold(entry)}>
          {opened ? "▾" : "▸"}
        </button>
      ) : (
        <span className="fold" />
      )}
      {check}
      <span className={"op op-" + letter} title={word}>
        {letter}
      </span>
      {newFolder ? (
        <span className="name">{name}</span>
      ) : (
        <button type="button" className="file" title={file.origPath ? `${file.origPath} → ${file.path}` : file.path} onClick={() => ctx.open(entry.repo, entry.path)}>
          {renamedName(file, name)}
        </button>
      )}
      {newFolder && read.length > 0 && <span className="muted count">{read.length}</span>}
      {conflicted && <span className="tag warn">conflict</span>}
      {file.untracking && (
        <span className="tag" title="It stays on disk; the ignore rules cover it now">
          stops being tracked
        </span>
      )}
      <RowActions ctx={ctx} repo={entry.repo} path={entry.path} paths={[entry.path]} name={name} fresh={fresh} inStuck={inStuck} />
      {file.additions !== null && file.deletions !== null ? <Lines additions={file.additions} deletions={file.deletions} /> : fresh && <span className="muted">new</span>}
    </li>
  );
}

function FlatRow({ choice, ctx }: { choice: Choice; ctx: RowContext }) {
  const { file } = choice.entry;
  const folder = choice.path.slice(0, choice.path.replace(/\/$/, "").lastIndexOf("/") + 1);
  const name = choice.path.slice(folder.length);
  const fresh = choice.inFolder || isNew(file);
  const { letter, word } = choice.inFolder ? { letter: "A", word: "new" } : letterOf(file);
  return (
    <li className="tree-row git-row">
      <input type="checkbox" aria-label={"Commit " + choice.key} checked={ctx.area.checked(choice.key)} onChange={(event) => ctx.check([choice.key], event.currentTarget.checked)} />
      <span className={"op op-" + letter} title={word}>
        {letter}
      </span>
      <span className="muted">{(choice.repo ? choice.repo + "/" : "") + folder}</span>
      {choice.path.endsWith("/") ? (
        <span className="name">{name}</span>
      ) : (
        <button type="button" className="file" title={choice.path} onClick={() => ctx.open(choice.repo, choice.path)}>
          {name}
        </button>
      )}
      <RowActions ctx={ctx} repo={choice.repo} path={choice.path} paths={[choice.path]} name={name} fresh={fresh} inStuck={false} />
      {!choice.inFolder && file.additions !== null && file.deletions !== null ? <Lines additions={file.additions} deletions={file.deletions} /> : <span className="muted">new</span>}
    </li>
  );
}

interface FormProps {
  formRef: Ref<HTMLFormElement>;
  messageBox: Ref<HTMLTextAreaElement>;
  status: StatusView;
  area: Area;
  draft: Draft;
  mode: "new" | "amend";
  last: LastCommitView | null;
  changeable: boolean;
  offers: Offers;
  working: boolean;
  onTyping(): void;
  setDraft(change: Partial<Draft>): void;
  enterAmend(): void;
  leaveAmend(): void;
  submit(form: ReturnType<typeof formOf>): Promise<void>;
}

function CommitForm({ formRef, messageBox, status, area, draft, mode, last, changeable, offers, working, onTyping, setDraft, enterAmend, leaveAmend, submit }: FormProps) {
  const view = formOf({ status, area, mode, message: draft.message, subBranch: draft.subBranch, last, takeOut: draft.takeOut });
  const dirty = status.files.length > 0;
  const subs = [...area.selections.keys()].filter((repo) => repo !== "");
  const offered = mode === "amend" ? offers.amend : area.acrossRepos ? offers.commitRepos : offers.commit;
  const describe = (sha: string, message: string) => `${short7(sha)} “${firstLine(message)}”`;
  return (
    <form
      ref={formRef}
      className={"commit-form " + mode}
      onSubmit={(event) => {
        event.preventDefault();
        if (offered && view.enabled && !working) void submit(view);
      }}
    >
      {changeable && dirty && last && (
        <div className="mode-switch" role="radiogroup" aria-label="What the commit does">
          <label>
            <input type="radio" name="commit-mode" checked={mode === "new"} onChange={leaveAmend} /> New commit
          </label>
          <label title={`Change ${describe(last.sha, last.message)}: add the checked changes, take files out, reword it`}>
            <input type="radio" name="commit-mode" checked={mode === "amend"} onChange={enterAmend} /> Change the last commit
          </label>
        </div>
      )}
      {mode === "amend" && last && (
        <div className="amend-plan">
          <p>
            Changing {describe(last.sha, last.message)}.{last.pushed && <span className="warn"> It is on the remote: pushing replaces the remote branch.</span>}
          </p>
          <h4>In the commit</h4>
          <ul>
            {last.files.map((file) => {
              const out = draft.takeOut.has(file.path);
              const change = (on: boolean) => {
                const next = new Set(draft.takeOut);
                if (on) next.add(file.path);
                else next.delete(file.path);
                setDraft({ takeOut: next });
              };
              return (
                <li key={file.path} className={out ? "tree-row git-row out" : "tree-row git-row"}>
                  <span className={"op op-" + file.op}>{file.op}</span>
                  <span className="name">{file.path}</span>
                  <Lines additions={file.additions} deletions={file.deletions} />
                  {out ? (
                    <>
                      <span className="muted">comes out, stays uncommitted</span>
                      <button type="button" className="link" title="Keep its change in the commit" onClick={() => change(false)}>
                        Keep
                      </button>
                    </>
                  ) : (
                    <button type="button" className="link" title="Its change stays in your checkout, uncommitted" onClick={() => change(true)}>
                      Take out
                    </button>
                  )}
                </li>
              );
            })}
          </ul>
          {area.chosen.length > 0 && (
            <>
              <h4>Going in</h4>
              <ul>
                {area.chosen.map((path) => {
                  const entry = area.entries.find((e) => e.repo === "" && e.path === path);
                  const letter = entry ? letterOf(entry.file).letter : "A";
                  return (
                    <li key={path} className="tree-row git-row">
                      <span className={"op op-" + letter}>{letter}</span>
                      <span className="name">{path}</span>
                      <span className="muted">goes in</span>
                    </li>
                  );
                })}
              </ul>
            </>
          )}
          {dirty && area.picked === 0 && <p className="muted">Check changes above to add them to it.</p>}
          {subs.length > 0 && <p className="muted">Changes inside submodules go in their own commits, so they stay out.</p>}
        </div>
      )}
      <textarea
        ref={messageBox}
        aria-label="Commit message"
        placeholder={mode === "amend" ? "The last commit's message" : "What the change does, in a line"}
        rows={mode === "amend" ? 4 : 2}
        value={draft.message}
        {...typing(onTyping, (value) => setDraft({ message: value }))}
      />
      {mode === "new" && area.acrossRepos && (
        <div className="across">
          <p>One commit in each of {subs.join(", ")}, then one here that records them.</p>
          {area.detached.length > 0 && (
            <label>
              Branch for {area.detached.join(", ")}, on no branch{" "}
              <input
                type="text"
                value={draft.subBranch}
                placeholder={status.branch ?? "branch-name"}
                {...typing(onTyping, (value) => setDraft({ subBranch: value }))}
              />
            </label>
          )}
        </div>
      )}
      {offered && (
        <div className="actions">
          {view.hint && <span className={view.hint.warn ? "hint warn" : "hint muted"}>{view.hint.text}</span>}
          {mode === "amend" && (
            <button type="button" onClick={leaveAmend}>
              Cancel
            </button>
          )}
          <button type="submit" className="primary" disabled={!view.enabled || working}>
            {view.button}
          </button>
        </div>
      )}
    </form>
  );
}
