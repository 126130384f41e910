// Small pieces the Git tab's lists share: line counts, a "⋯" menu, a
// three-state check box and the confirmation dialog.

import { useCallback, useEffect, useRef, useState, type ChangeEvent, type ReactNode } from "react";

import { MenuList, type MenuItem } from "../app/MenuList";
import { useDismiss } from "../app/useDismiss";

// A text field's handlers: every key and edit counts as typing, for the status reads that wait for it.
export const typing = (onTyping: () => void, set: (value: string) => void) => ({
  onKeyDown: () => onTyping(),
  onChange: (event: ChangeEvent<HTMLInputElement | HTMLTextAreaElement>) => {
    onTyping();
    set(event.currentTarget.value);
  },
});

export function Lines({ additions, deletions }: { additions: number; deletions: number }) {
  return (
    <span className="lines">
      <span className="added">+{additions}</span> <span className="removed">−{deletions}</span>
    </span>
  );
}

export type { MenuItem };

// A "⋯" menu; without items it is not drawn.
export function DotsMenu({ label, items, disabled = false }: { label: string; items: MenuItem[]; disabled?: boolean }) {
  const [open, setOpen] = useState(false);
  const [done, setDone] = useState<string | null>(null);
  const box = useRef<HTMLDivElement>(null);
  const close = useCallback(() => {
    setOpen(false);
    setDone(null);
  }, []);
  useDismiss(open, box, close);
  useEffect(() => {
    if (disabled) close();
  }, [disabled, close]);
  if (items.length === 0) return null;
  return (
    <div className="git-menu" ref={box}>
      <button type="button" className="menu-button" aria-label={label} title={label} aria-haspopup="menu" aria-expanded={open} disabled={disabled} onClick={() => (open ? close() : setOpen(true))}>
        ⋯
      </button>
      {open && <MenuList label={label} items={items} done={done} onPick={(item) => (item.doneLabel ? setDone(item.label) : close())} />}
    </div>
  );
}

export function TriCheck({ state, disabled, label, title, onChange }: { state: "all" | "some" | "none"; disabled?: boolean; label: string; title?: string; onChange(on: boolean): void }) {
  const box = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (box.current) box.current.indeterminate = state === "some";
  }, [state]);
  return (
    <input
      ref={box}
      type="checkbox"
      aria-label={label}
      title={title}
      checked={state === "all"}
      disabled={disabled}
      onChange={() => onChange(state !== "all")}
    />
  );
}

// A dialog closed by Escape, by a click beside it or by its own "Cancel".
export function GitDialog({ label, onClose, children, className }: { label: string; onClose(): void; children: ReactNode; className?: string }) {
  const box = useRef<HTMLDivElement>(null);
  useDismiss(true, box, onClose);
  return (
    <div className="overlay">
      <div ref={box} className={"dialog git-dialog " + (className ?? "")} role="dialog" aria-label={label}>
        <h2>{label}</h2>
        {children}
      </div>
    </div>
  );
}

// A dialog's buttons: what comes first, "Cancel", and the one that runs it.
export function DialogActions({ children, label, danger = false, disabled, onCancel, onRun }: { children?: ReactNode; label: string; danger?: boolean; disabled: boolean; onCancel(): void; onRun(): void }) {
  return (
    <div className="actions">
      {children}
      <button type="button" onClick={onCancel}>
        Cancel
      </button>
      <button type="button" className={danger ? "danger" : "primary"} disabled={disabled} onClick={onRun}>
        {label}
      </button>
    </div>
  );
}

export interface Confirm {
  title: string;
  text: string;
  button: string;
  run(): Promise<boolean>;
}

export function ConfirmDialog({ confirm, working, onClose }: { confirm: Confirm; working: boolean; onClose(): void }) {
  return (
    <GitDialog label={confirm.title} onClose={onClose}>
      <p>{confirm.text}</p>
      <DialogActions
        label={confirm.button}
        danger
        disabled={working}
        onCancel={onClose}
        onRun={async () => {
          if (await confirm.run()) onClose();
        }}
      />
    </GitDialog>
  );
}
