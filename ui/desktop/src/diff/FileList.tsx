// The viewer's file list: step heads, group heads, folders and files as one
// column of rows, of which only those near the list's view are drawn.

import { useRef, type ReactNode, type RefObject } from "react";

import { useColumn } from "./column";
import { addedFifths, type Entry, type Part } from "./entries";
import type { ListRow } from "./listRows";
import { plural } from "../stream/transcript/text";
import { StepItem } from "./StepRail";

interface RowsProps {
  picks: ReadonlySet<string>;
  current: string | null;
  hits: ReadonlyMap<string, number> | null;
  isViewed(entry: Entry): boolean;
  onPick(key: string, more: boolean): void;
}

// Guesses until a row is drawn and measured: a step's head holds three or four lines.
const ROW_PX: Record<ListRow["kind"], number> = { step: 64, quiet: 24, detour: 64, group: 26, folder: 22, file: 24 };
const NEAR_PX = 600;

export function FileList(
  props: RowsProps & { rows: readonly ListRow[]; steps: boolean; scroller: RefObject<HTMLElement | null>; group(part: Part): ReactNode; onFold(key: string): void; onOpenDetour?(id: string): void },
) {
  const { rows } = props;
  const list = useRef<HTMLUListElement>(null);
  const column = useColumn(
    props.scroller,
    list,
    rows.map((row) => row.key),
    (index) => ROW_PX[rows[index].kind],
    NEAR_PX,
  );
  const drawRow = (row: ListRow, measure: (element: HTMLElement | null) => void): ReactNode => {
    if (row.kind === "file") return fileRow(row.entry, props, row.bare, row.level, measure);
    if (row.kind === "step")
      return (
        <StepItem
          key={row.key}
          slot={row.key}
          measure={measure}
          step={row.part.step!}
          viewed={row.viewed}
          picked={props.picks.has(row.part.key)}
          onPick={(more) => props.onPick(row.part.key, more)}
        />
      );
    if (row.kind === "quiet")
      return (
        <li key={row.key} ref={measure} data-slot={row.key} className="step quiet muted">
          {plural(row.parts.length, row.parts[0].step!.kind === "commit" ? "commit" : "turn")} without file changes
        </li>
      );
    if (row.kind === "detour")
      return (
        <li key={row.key} ref={measure} data-slot={row.key} className="step detour">
          <button
            type="button"
            className="step-head"
            aria-expanded={row.open}
            title="Turns that led nowhere, folded; open them to read their changes"
            onClick={() => props.onOpenDetour?.(row.detour.id)}
          >
            <strong>{row.turns === 1 ? "A turn folded" : `${row.turns} turns folded`}</strong>
            {row.detour.by && <span className="muted">folded by {row.detour.by}</span>}
            {row.detour.lesson && <span className="step-prompt">{row.detour.lesson}</span>}
          </button>
        </li>
      );
    if (row.kind === "group")
      return (
        <li key={row.key} ref={measure} data-slot={row.key} className="diff-group">
          {props.group(row.part)}
        </li>
      );
    return (
      <li key={row.key} ref={measure} data-slot={row.key} className="folder-group">
        <button type="button" className="folder-row" style={{ paddingLeft: 8 + 12 * row.level }} aria-expanded={row.open} onClick={() => props.onFold(row.key.slice("folder ".length))}>
          {row.open ? "▾" : "▸"} {row.name}/ <span className="muted">{row.viewed > 0 ? `${row.viewed}/${row.files}` : row.files}</span>
        </button>
      </li>
    );
  };
  return (
    <ul className={props.steps ? "file-rows step-rail" : "file-rows"} ref={list}>
      {column
        .pieces((index) => rows[index].key === props.current)
        .map((piece) =>
          "spacer" in piece ? <li key={"spacer " + piece.at} aria-hidden="true" style={{ height: piece.spacer }} /> : drawRow(rows[piece.index], column.measure(rows[piece.index].key)),
        )}
    </ul>
  );
}

function fileRow(entry: Entry, props: RowsProps, bare: boolean, level: number, measure: (element: HTMLElement | null) => void) {
  const { file } = entry;
  const slash = file.path.lastIndexOf("/");
  const found = props.hits?.get(entry.key) ?? 0;
  const fifths = addedFifths(file);
  return (
    <li
      key={entry.key}
      ref={measure}
      data-slot={entry.key}
      className={(props.picks.has(entry.key) ? "picked " : "") + (props.current === entry.key ? "current" : "")}
      style={level > 0 ? { paddingLeft: 12 * level } : undefined}
    >
      <button type="button" title="Click to show only this; click again for all. Ctrl+click picks more." onClick={(event) => props.onPick(entry.key, event.ctrlKey || event.metaKey)}>
        <span className={"op op-" + file.op[0]}>{file.op[0]}</span>
        <span className="file-name">{file.path.slice(slash + 1)}</span>
        {slash > 0 && !bare && <span className="muted file-folder">{file.path.slice(0, slash)}</span>}
        {found > 0 && (
          <span className="badge" title={`Found ${found} time${found === 1 ? "" : "s"} in its changes`}>
            {found}
          </span>
        )}
        {props.isViewed(entry) && (
          <span className="viewed-mark" title="Viewed">
            ✓
          </span>
        )}
        {file.pointer ? (
          <span className="tag">submodule</span>
        ) : (
          <span className="share" aria-hidden="true">
            {[0, 1, 2, 3, 4].map((cell) => (
              <i key={cell} className={fifths === null ? "none" : cell < fifths ? "add" : "del"} />
            ))}
          </span>
        )}
      </button>
    </li>
  );
}

