// The dialog that makes git ignore new files: suggested rules per repository,
// each with what it would cover, written to .gitignore or the local exclude file.

import { useEffect, useState, type ReactNode } from "react";

import type { Backend } from "../model/app";
import { plural } from "../stream/transcript/text";
import type { RuleLine } from "./tree";

export interface IgnoreGroup {
  // The repository folder whose rules change.
  root: string;
  // A submodule's path, or null for the checkout itself.
  label: string | null;
  lines: RuleLine[];
}

const PREVIEW_PAUSE_MS = 300;

const rulesOf = (group: IgnoreGroup, onlyOn: boolean) => group.lines.filter((line) => (!onlyOn || line.on) && line.pattern.trim() !== "").map((line) => line.pattern.trim());

export const errorWithout = (error: unknown) => (error instanceof Error ? error.message : String(error)).replace(/^Error: /, "");

// The dialog as a list opens it: `open` with the groups to show, and the dialog while it is open.
export function useIgnoreDialog(backend: Backend, onAdded: () => void): { open(groups: IgnoreGroup[]): void; dialog: ReactNode } {
  const [groups, setGroups] = useState<IgnoreGroup[] | null>(null);
  const dialog = groups && (
    <IgnoreDialog
      backend={backend}
      groups={groups}
      onClose={() => setGroups(null)}
      onDone={() => {
        setGroups(null);
        onAdded();
      }}
    />
  );
  return { open: setGroups, dialog };
}

export function IgnoreDialog({ backend, groups: initial, onDone, onClose }: { backend: Backend; groups: IgnoreGroup[]; onDone(): void; onClose(): void }) {
  const [groups, setGroups] = useState(initial);
  const [local, setLocal] = useState(false);
  const [adding, setAdding] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [previews, setPreviews] = useState<Record<string, [number, number]>>({});

  useEffect(() => {
    if (!backend.ignorePreview) return;
    const timer = setTimeout(() => {
      for (const group of groups) {
        const rules = rulesOf(group, false);
        backend.ignorePreview!(group.root, rules).then(
          (pairs: [number, number][]) =>
            setPreviews((was) => {
              const next = { ...was };
              rules.forEach((rule, at) => (next[group.root + "\0" + rule] = pairs[at]));
              return next;
            }),
          () => undefined,
        );
      }
    }, PREVIEW_PAUSE_MS);
    return () => clearTimeout(timer);
  }, [backend, groups]);

  const count = groups.reduce((sum, group) => sum + rulesOf(group, true).length, 0);
  const change = (groupAt: number, lineAt: number, line: Partial<RuleLine>) =>
    setGroups((was) => was.map((group, g) => (g !== groupAt ? group : { ...group, lines: group.lines.map((old, l) => (l === lineAt ? { ...old, ...line } : old)) })));

  const add = async () => {
    setAdding(true);
    setError(null);
    try {
      for (const group of groups) {
        const rules = rulesOf(group, true);
        if (rules.length > 0) await backend.addIgnores!(group.root, rules, local);
      }
      onDone();
    } catch (failure) {
      setError(errorWithout(failure));
      setAdding(false);
    }
  };

  return (
    <div className="overlay" onMouseDown={(event) => event.target === event.currentTarget && onClose()} onKeyDown={(event) => event.key === "Escape" && onClose()}>
      <div className="dialog ignore-dialog" role="dialog" aria-label="Ignore files">
        <h2>Ignore files</h2>
        <p>Git stops listing what these rules cover, and nothing is deleted. A file git already tracks stays tracked.</p>
        {groups.map((group, g) => (
          <fieldset key={group.root}>
            {group.label && <legend>In submodule {group.label}, by its own rules</legend>}
            {group.lines.map((line, l) => {
              const preview = previews[group.root + "\0" + line.pattern.trim()];
              return (
                <div key={l} className="rule-line">
                  <input type="checkbox" aria-label={"Ignore " + line.pattern} checked={line.on} onChange={(event) => change(g, l, { on: event.currentTarget.checked })} />
                  <input type="text" className="rule" value={line.pattern} aria-label={"Rule " + (l + 1)} onChange={(event) => change(g, l, { pattern: event.currentTarget.value, on: true })} />
                  <span className="muted">
                    {line.why}
                    {preview && ` · ${plural(preview[0], "file")}`}
                    {preview && preview[1] > 0 && ` (${preview[1]} tracked stay tracked)`}
                  </span>
                </div>
              );
            })}
          </fieldset>
        ))}
        <div className="ignore-place" role="radiogroup" aria-label="Where the rules go">
          <label>
            <input type="radio" name="ignore-place" checked={!local} onChange={() => setLocal(false)} /> In .gitignore, for everyone
            <span className="muted"> The changed .gitignore is a change to commit with the others.</span>
          </label>
          <label>
            <input type="radio" name="ignore-place" checked={local} onChange={() => setLocal(true)} /> Only on this computer
            <span className="muted"> In .git/info/exclude, which is never committed.</span>
          </label>
        </div>
        {error && <p className="patch-error">{error}</p>}
        <div className="actions">
          <button type="button" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="primary" disabled={count === 0 || adding} onClick={() => void add()}>
            {adding ? "Ignoring…" : count === 1 ? "Add 1 rule" : `Add ${count} rules`}
          </button>
        </div>
      </div>
    </div>
  );
}
