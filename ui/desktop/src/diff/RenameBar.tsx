// The bar that renames a name on the lines of the change's files that hold it,
// as they are in the checkout.

import { useEffect, useState } from "react";

import { changedOnDisk, type DiskFile, type EditTarget } from "./editing";
import { errorText } from "./loaders";
import { linesHolding, renameLines, usesText, validName, wordPattern, type HoldingLine } from "./rename";

interface Read {
  files: { disk: DiskFile; lines: HoldingLine[] }[];
  unreadable: string[];
  outside: { path: string; count: number }[];
}

export interface RenameBarProps {
  name: string;
  paths: string[];
  edit: EditTarget;
  usesOutside: ((name: string, except: string[]) => Promise<{ path: string; count: number }[]>) | null;
  // Paths whose editors in the panel hold unsaved changes.
  unsaved: string[];
  onClose(): void;
  onDone(next: string, saved: string[]): void;
}

const baseName = (path: string) => path.split("/").pop() ?? path;

export function RenameBar({ name, paths, edit, usesOutside, unsaved, onClose, onDone }: RenameBarProps) {
  const [next, setNext] = useState(name);
  const [read, setRead] = useState<Read | null>(null);
  const [chosen, setChosen] = useState<ReadonlySet<string>>(new Set());
  const [error, setError] = useState<string | null>(null);
  const [writing, setWriting] = useState(false);
  const [reading, setReading] = useState(0);

  useEffect(() => {
    let live = true;
    setRead(null);
    const files = Promise.all(paths.map((path) => edit.diskFile(path).then((disk) => ({ disk }), () => ({ path }))));
    const outside = usesOutside ? usesOutside(name, paths).catch(() => []) : Promise.resolve([]);
    void Promise.all([files, outside]).then(([got, uses]) => {
      if (!live) return;
      const found = got.flatMap((one) => ("disk" in one ? [{ disk: one.disk, lines: linesHolding(one.disk.text, name) }] : [])).filter((file) => file.lines.length > 0);
      setRead({ files: found, unreadable: got.flatMap((one) => ("path" in one ? [one.path] : [])), outside: uses });
      setChosen(new Set(found.flatMap((file) => file.lines.map((line) => `${file.disk.path}:${line.line}`))));
    });
    return () => {
      live = false;
    };
    // The same files, listed afresh by the panel, are not read again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [name, paths.join("\0"), edit, reading]);

  const valid = validName(next);
  const chosenFiles = read?.files.filter((file) => file.lines.some((line) => chosen.has(`${file.disk.path}:${line.line}`))) ?? [];
  const blockedFiles = chosenFiles.filter((file) => unsaved.includes(file.disk.path));
  const clashes = valid && next !== name ? (read?.files ?? []).filter((file) => wordPattern(next).test(file.disk.text)) : [];
  const count = chosen.size;
  const ready = valid && next !== name && count > 0 && blockedFiles.length === 0 && read !== null && !writing;

  const toggle = (keys: string[], on: boolean) =>
    setChosen((was) => {
      const now = new Set(was);
      for (const key of keys) if (on) now.add(key);
      else now.delete(key);
      return now;
    });

  const submit = async () => {
    if (!ready || !read) return;
    if (edit.blocked) return setError(edit.blocked);
    setWriting(true);
    setError(null);
    const writes = chosenFiles.map((file) => {
      const lines = new Set(file.lines.filter((line) => chosen.has(`${file.disk.path}:${line.line}`)).map((line) => line.line));
      return { path: file.disk.path, version: file.disk.version, text: renameLines(file.disk.text, name, next, lines) };
    });
    try {
      const written = await edit.save(writes);
      onDone(next, written.map((w) => w.path));
    } catch (failure) {
      const text = errorText(failure);
      setWriting(false);
      if (changedOnDisk(failure)) {
        setError(`${text}; the list below is read again, so check it and rename again.`);
        setReading((n) => n + 1);
      } else setError(text);
    }
  };

  return (
    <section className="rename-bar" aria-label={"Rename " + name}>
      <form
        onSubmit={(event) => {
          event.preventDefault();
          void submit();
        }}
      >
        <label>
          Rename <code>{name}</code> to{" "}
          <input
            value={next}
            autoFocus
            onFocus={(event) => event.currentTarget.select()}
            onChange={(event) => setNext(event.currentTarget.value)}
            onKeyDown={(event) => {
              if (event.key === "Escape") {
                event.stopPropagation();
                onClose();
              }
            }}
          />
        </label>{" "}
        <button type="submit" className="primary" disabled={!ready}>
          {writing ? "Renaming…" : count === 0 ? "Rename" : `Rename on ${count} line${count === 1 ? "" : "s"}`}
        </button>{" "}
        <button type="button" onClick={onClose}>
          Cancel
        </button>
      </form>
      {next !== name && !valid && <p className="warn">A name is letters, digits and underscores, with no spaces.</p>}
      {blockedFiles.length > 0 && <p className="warn">Save or cancel your edit of {blockedFiles.map((file) => baseName(file.disk.path)).join(", ")} first: the rename would write over it.</p>}
      {clashes.length > 0 && (
        <p className="warn">
          {next} is already used in {clashes.map((file) => baseName(file.disk.path)).join(", ")}: the two may clash.
        </p>
      )}
      {error && <p className="patch-error">{error}</p>}
      {read === null ? (
        <p className="muted">Looking in the files of the change…</p>
      ) : read.files.length === 0 ? (
        <p className="muted">No file of the change holds {name} as a whole word, in this case.</p>
      ) : (
        <ul className="rename-files">
          {read.files.map((file) => {
            const keys = file.lines.map((line) => `${file.disk.path}:${line.line}`);
            const on = keys.filter((key) => chosen.has(key)).length;
            return (
              <li key={file.disk.path}>
                <label>
                  <input
                    type="checkbox"
                    checked={on === keys.length}
                    ref={(box) => {
                      if (box) box.indeterminate = on > 0 && on < keys.length;
                    }}
                    onChange={(event) => toggle(keys, event.currentTarget.checked)}
                  />{" "}
                  {file.disk.path} <span className="muted">{file.lines.length} line{file.lines.length === 1 ? "" : "s"}</span>
                </label>
                <ul>
                  {file.lines.map((line) => (
                    <li key={line.line}>
                      <label>
                        <input
                          type="checkbox"
                          aria-label={`Rename on line ${line.line} of ${file.disk.path}`}
                          checked={chosen.has(`${file.disk.path}:${line.line}`)}
                          onChange={(event) => toggle([`${file.disk.path}:${line.line}`], event.currentTarget.checked)}
                        />{" "}
                        <span className="muted">{line.line}</span> <code>{struck(line.text, name, valid ? next : null)}</code>
                      </label>
                    </li>
                  ))}
                </ul>
              </li>
            );
          })}
        </ul>
      )}
      {read && read.unreadable.length > 0 && <p className="muted">Not looked in, as they cannot be edited here: {read.unreadable.join(", ")}.</p>}
      {read && read.outside.length > 0 && (
        <p className="muted">
          Also used outside the change, and left as it is there: {usesText(read.outside)}. Renaming only here would leave those uses behind; ask the agent to rename it everywhere instead.
        </p>
      )}
    </section>
  );
}

// The line with each use struck out and, for a valid new name, the new name beside it.
function struck(text: string, name: string, next: string | null) {
  const parts = text.split(wordPattern(name));
  return parts.flatMap((part, at) =>
    at === 0
      ? [part]
      : [
          <s key={"s" + at}>{name}</s>,
          ...(next ? [<ins key={"i" + at}>{next}</ins>] : []),
          part,
        ],
  );
}
