// Leaving the panel, or going to other changes, while an editor holds unsaved
// changes asks first: save them, drop them, or keep editing.

import { useCallback, useRef, useState, type RefObject } from "react";

import type { EditorHandle, RegisterEditor } from "../editing";

export interface Leaving {
  // The open editors, by card key.
  editors: RefObject<Map<string, EditorHandle>>;
  registerEditor: RegisterEditor;
  // What is to happen once the author answered, while they are asked.
  pending: (() => void) | null;
  // Does `then` at once, or once the author answered.
  leave(then: () => void): void;
  // The editors with unsaved changes, as of this drawing.
  unsaved: EditorHandle[];
  save(): Promise<void>;
  discard(): void;
  keepEditing(): void;
  // Asks no more, and does not leave.
  cancel(): void;
}

export function useLeaving(): Leaving {
  const editors = useRef(new Map<string, EditorHandle>());
  const registerEditor = useCallback((key: string, handle: EditorHandle | null) => {
    if (handle) editors.current.set(key, handle);
    else editors.current.delete(key);
  }, []);
  const [leaving, setLeaving] = useState<(() => void) | null>(null);
  const leave = (then: () => void) => {
    if ([...editors.current.values()].some((editor) => editor.dirty())) setLeaving(() => then);
    else then();
  };
  const unsaved = [...editors.current.values()].filter((editor) => editor.dirty());
  return {
    editors,
    registerEditor,
    pending: leaving,
    leave,
    unsaved,
    save: async () => {
      const saved = await Promise.all(unsaved.map((editor) => editor.save()));
      if (saved.every(Boolean)) {
        setLeaving(null);
        leaving?.();
      }
    },
    discard: () => {
      unsaved.forEach((editor) => editor.discard());
      setLeaving(null);
      leaving?.();
    },
    keepEditing: () => {
      setLeaving(null);
      unsaved[0]?.focus();
    },
    cancel: () => setLeaving(null),
  };
}
