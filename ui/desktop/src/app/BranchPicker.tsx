// A searchable list of branches behind a button: the card opens beside the
// button in the document body, a query narrows and ranks the rows, and the keys
// move through them.

import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode, type Ref } from "react";
import { createPortal } from "react-dom";

import { cardPlace, listId, pickRows, type CardPlace, type ExtraRow, type PickBranch } from "./branchPick";

export interface BranchPickerProps<B extends PickBranch> {
  branches: readonly B[];
  value: string;
  onChange(value: string): void;
  label: string;
  title?: string;
  extra?: ExtraRow[];
  look?: "field" | "branch";
  include?: (branch: B) => boolean;
  first?: string[];
  autoOpen?: boolean;
  shown?: ReactNode;
  footer?: (close: () => void) => ReactNode;
  disabled?: boolean;
}

const NO_EXTRA: ExtraRow[] = [];

export function BranchPicker<B extends PickBranch>({
  branches,
  value,
  onChange,
  label,
  title,
  extra = NO_EXTRA,
  look = "field",
  include,
  first,
  autoOpen = false,
  shown,
  footer,
  disabled = false,
}: BranchPickerProps<B>) {
  const [open, setOpen] = useState(autoOpen && value === "");
  const [query, setQuery] = useState("");
  const [active, setActive] = useState(0);
  const [place, setPlace] = useState<CardPlace | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const card = useRef<HTMLDivElement>(null);
  const search = useRef<HTMLInputElement>(null);
  const activeRow = useRef<HTMLLIElement>(null);

  const text = extra.find((row) => row.value === value)?.label ?? (value || "Choose a branch");
  const { rows, more } = useMemo(
    () => pickRows(branches, query, { extra, include: include as ((branch: PickBranch) => boolean) | undefined, first }),
    [branches, query, extra, include, first],
  );
  const id = listId(label);

  const close = useCallback((focusButton: boolean) => {
    setOpen(false);
    setQuery("");
    setPlace(null);
    if (focusButton) button.current?.focus();
  }, []);

  const pick = (row: { value: string } | undefined) => {
    if (!row) return;
    close(true);
    if (row.value !== value) onChange(row.value);
  };

  useEffect(() => setActive(0), [query, open]);

  useLayoutEffect(() => {
    if (!open) return;
    const measure = () => {
      const box = button.current?.getBoundingClientRect();
      if (box) setPlace(cardPlace(box, { width: window.innerWidth, height: window.innerHeight }));
    };
    measure();
    window.addEventListener("resize", measure);
    window.addEventListener("scroll", measure, true);
    return () => {
      window.removeEventListener("resize", measure);
      window.removeEventListener("scroll", measure, true);
    };
  }, [open]);

  const placed = place !== null;
  useEffect(() => {
    if (placed) search.current?.focus();
  }, [placed]);

  useEffect(() => {
    activeRow.current?.scrollIntoView?.({ block: "nearest" });
  }, [active, open]);

  useEffect(() => {
    if (!open) return;
    const outside = (event: MouseEvent) => {
      const target = event.target as Node;
      if (!card.current?.contains(target) && !button.current?.contains(target)) close(false);
    };
    document.addEventListener("mousedown", outside);
    return () => document.removeEventListener("mousedown", outside);
  }, [open, close]);

  const onKey = (event: KeyboardEvent) => {
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      const step = event.key === "ArrowDown" ? 1 : -1;
      setActive((at) => Math.max(0, Math.min(rows.length - 1, at + step)));
    } else if (event.key === "Enter") {
      event.preventDefault();
      pick(rows[active]);
    } else if (event.key === "Escape") {
      // The dialog around the picker stays open.
      event.preventDefault();
      event.stopPropagation();
      close(true);
    } else if (event.key === "Tab") {
      close(false);
    }
  };

  return (
    <>
      <button
        type="button"
        ref={button}
        className={look === "branch" ? "g-branch branch-pick" : "branch-pick field-like"}
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={open ? id : undefined}
        aria-label={label}
        title={title ?? (typeof shown === "string" ? shown : shown === undefined ? text : label)}
        disabled={disabled}
        onClick={() => (open ? close(false) : setOpen(true))}
      >
        <span className="branch-pick-name">{shown ?? text}</span>
        <span aria-hidden="true"> ▾</span>
      </button>
      {open &&
        createPortal(
          <div
            ref={card}
            className="branch-card"
            style={place ?? { visibility: "hidden" }}
            onKeyDown={onKey}
          >
            <input
              ref={search}
              type="search"
              placeholder="Find a branch"
              aria-label={"Find: " + label}
              aria-controls={id}
              spellCheck={false}
              value={query}
              onChange={(event) => setQuery(event.target.value)}
            />
            <ul role="listbox" id={id} aria-label={label}>
              {rows.map((row, at) => (
                <BranchRow
                  key={row.value + ":" + at}
                  heading={row.heading}
                  label={row.label}
                  selected={row.value === value}
                  active={at === active}
                  rowRef={at === active ? activeRow : undefined}
                  onHover={() => setActive(at)}
                  onPick={() => pick(row)}
                />
              ))}
            </ul>
            {rows.length === 0 && <p className="muted branch-none">No branch matches.</p>}
            {more > 0 && (
              <p className="muted branch-more">
                {more}
                {" more: type to find them."}
              </p>
            )}
            {footer?.(() => close(true))}
          </div>,
          document.body,
        )}
    </>
  );
}

interface BranchRowProps {
  heading: string | null;
  label: string;
  selected: boolean;
  active: boolean;
  rowRef?: Ref<HTMLLIElement>;
  onHover(): void;
  onPick(): void;
}

function BranchRow({ heading, label, selected, active, rowRef, onHover, onPick }: BranchRowProps) {
  return (
    <>
      {heading !== null && (
        <li role="presentation" className="branch-group">
          {heading}
        </li>
      )}
      <li
        ref={rowRef}
        role="option"
        aria-selected={selected}
        className={active ? "branch-row active" : "branch-row"}
        onMouseMove={onHover}
        // A press would move the focus off the search field before the click picks.
        onMouseDown={(event) => event.preventDefault()}
        onClick={onPick}
      >
        {label}
      </li>
    </>
  );
}
