// The editor of one file of the diff, as it is in the checkout, with its
// changes marked against the version before the change. Loaded on demand.

import { unifiedMergeView } from "@codemirror/merge";
import { Compartment, EditorState } from "@codemirror/state";
import { EditorView, keymap } from "@codemirror/view";
import { basicSetup } from "codemirror";
import { LanguageDescription } from "@codemirror/language";
import { languages } from "@codemirror/language-data";
import { useEffect, useRef, useState } from "react";

import { AGENT_WORKING, changedOnDisk, readDraft, startingText, storeDraft, type DiskFile, type EditTarget, type RegisterEditor } from "./editing";
import { errorText } from "./loaders";
import type { FileDiffView } from "./types";

const DRAFT_PAUSE_MS = 400;

interface Opened {
  disk: DiskFile;
  older: string;
  start: string;
  stale: boolean;
  restored: boolean;
}

async function openFile(file: FileDiffView, edit: EditTarget): Promise<Opened> {
  const [disk, older, newer] = await Promise.all([
    edit.diskFile(file.path),
    file.oldBlob ? edit.oldText(file.submodule, file.oldBlob) : Promise.resolve(""),
    file.newBlob ? edit.oldText(file.submodule, file.newBlob).catch(() => null) : Promise.resolve(null),
  ]);
  const { text, restored, dropDraft } = startingText(disk, readDraft(edit.draftKey, file.path));
  if (dropDraft) storeDraft(edit.draftKey, file.path, null);
  return { disk, older, start: text, stale: newer !== null && newer !== disk.text, restored };
}

type Phase = { at: "opening" } | { at: "failed"; error: string } | { at: "open"; opened: Opened };

interface EditorProps {
  file: FileDiffView;
  edit: EditTarget;
  onClose(): void;
  onSaved(paths: string[]): void;
  register?: RegisterEditor;
  entryKey?: string;
}

export default function FileEditor({ file, edit, onClose, onSaved, register, entryKey }: EditorProps) {
  const [phase, setPhase] = useState<Phase>({ at: "opening" });
  const [attempt, setAttempt] = useState(0);

  useEffect(() => {
    let live = true;
    setPhase({ at: "opening" });
    openFile(file, edit).then(
      (opened) => live && setPhase({ at: "open", opened }),
      (error: unknown) => live && setPhase({ at: "failed", error: errorText(error) }),
    );
    return () => {
      live = false;
    };
  }, [file, edit, attempt]);

  const again = () => {
    storeDraft(edit.draftKey, file.path, null);
    setAttempt((n) => n + 1);
  };
  if (phase.at === "opening") return <p className="muted">Opening the file…</p>;
  if (phase.at === "failed") return <p className="patch-error">{phase.error}</p>;
  return <Editing key={attempt} file={file} edit={edit} opened={phase.opened} onClose={onClose} onSaved={onSaved} onReopen={again} register={register} entryKey={entryKey} />;
}

function Editing({ file, edit, opened, onClose, onSaved, onReopen, register, entryKey }: EditorProps & { opened: Opened; onReopen(): void }) {
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const [dirty, setDirty] = useState(opened.start !== opened.disk.text);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<{ text: string; changedOnDisk: boolean } | null>(null);
  const [asking, setAsking] = useState(false);
  const actions = useRef({ save: async () => false as boolean, cancel: () => undefined as unknown });

  const text = () => view.current?.state.doc.toString() ?? opened.start;
  actions.current.save = async () => {
    const now = text();
    if (now === opened.disk.text) {
      storeDraft(edit.draftKey, file.path, null);
      onClose();
      return true;
    }
    if (edit.blocked || saving) return false;
    setSaving(true);
    setError(null);
    try {
      await edit.save([{ path: file.path, version: opened.disk.version, text: now }]);
      storeDraft(edit.draftKey, file.path, null);
      onClose();
      onSaved([file.path]);
      return true;
    } catch (failure) {
      setError({ text: errorText(failure), changedOnDisk: changedOnDisk(failure) });
      setSaving(false);
      return false;
    }
  };

  useEffect(() => {
    if (!register || !entryKey) return;
    register(entryKey, {
      path: file.path,
      dirty: () => text() !== opened.disk.text,
      save: () => actions.current.save() as Promise<boolean>,
      discard: () => {
        storeDraft(edit.draftKey, file.path, null);
        onClose();
      },
      focus: () => view.current?.focus(),
    });
    return () => register(entryKey, null);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [register, entryKey]);
  actions.current.cancel = () => (text() === opened.disk.text ? onClose() : setAsking(true));

  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const language = new Compartment();
    const state = EditorState.create({
      doc: opened.start,
      extensions: [
        keymap.of([
          { key: "Mod-s", preventDefault: true, run: () => (void actions.current.save(), true) },
          { key: "Escape", run: (v) => (v.state.selection.ranges.length === 1 ? (actions.current.cancel(), true) : false) },
        ]),
        basicSetup,
        language.of([]),
        EditorState.phrases.of({ "$ unchanged lines": "Show $ unchanged lines" }),
        unifiedMergeView({
          original: opened.older,
          gutter: true,
          highlightChanges: true,
          syntaxHighlightDeletions: true,
          collapseUnchanged: { margin: 3, minSize: 6 },
          mergeControls: (type, action) => {
            const button = document.createElement("button");
            if (type === "accept") {
              button.hidden = true;
              return button;
            }
            button.type = "button";
            button.textContent = "Revert";
            button.title = "Revert this change: its lines as they were before";
            button.onmousedown = action;
            return button;
          },
        }),
        EditorView.contentAttributes.of({ "aria-label": "Edit " + file.path, spellcheck: "false" }),
        EditorView.updateListener.of((update) => {
          if (!update.docChanged) return;
          const now = update.state.doc.toString();
          setDirty(now !== opened.disk.text);
          clearTimeout(timer);
          timer = setTimeout(() => storeDraft(edit.draftKey, file.path, now === opened.disk.text ? null : { version: opened.disk.version, text: now }), DRAFT_PAUSE_MS);
        }),
      ],
    });
    const editor = new EditorView({ state, parent: host.current! });
    view.current = editor;
    // The language's code comes as its own chunk, after the editor shows.
    const described = LanguageDescription.matchFilename(languages, file.path);
    if (described) void described.load().then((support) => view.current === editor && editor.dispatch({ effects: language.reconfigure(support) }));
    return () => {
      clearTimeout(timer);
      editor.destroy();
      view.current = null;
    };
  }, [opened, edit, file.path]);

  return (
    <div className="file-editor">
      <div className="edit-bar">
        <span className="tag">Editing</span> the file as it is in your checkout · Ctrl+S saves · Esc cancels
        <span className="edit-buttons">
          <button type="button" onClick={() => actions.current.cancel()}>
            Cancel
          </button>
          <button type="button" className="primary" disabled={!!edit.blocked || saving} title={edit.blocked ?? "Save the file in your checkout (Ctrl+S)"} onClick={() => void actions.current.save()}>
            {saving ? "Saving…" : "Save"}
          </button>
        </span>
      </div>
      {edit.blocked && <p className="notice">{AGENT_WORKING}</p>}
      {opened.stale && <p className="notice">The file has changed since this version: you edit it as it is now, with its changes marked against the version before.</p>}
      {opened.restored && (
        <p className="notice">
          Your edit from before, not saved yet, is back.{" "}
          <button type="button" className="link" onClick={onReopen}>
            Start from the file instead
          </button>
        </p>
      )}
      {asking && (
        <p className="notice" role="alertdialog" aria-label="Discard your edit of this file?">
          Discard your edit of this file?{" "}
          <button
            type="button"
            onClick={() => {
              storeDraft(edit.draftKey, file.path, null);
              onClose();
            }}
          >
            Discard
          </button>{" "}
          <button type="button" onClick={() => (setAsking(false), view.current?.focus())}>
            Keep editing
          </button>
        </p>
      )}
      {error &&
        (error.changedOnDisk ? (
          <p className="patch-error">
            The file changed on disk since you opened it, by the agent or another editor, so your edit was not saved. Copy what you need from it, then{" "}
            <button type="button" className="link" onClick={onReopen}>
              open the file again
            </button>
            .
          </p>
        ) : (
          <p className="patch-error">{error.text}</p>
        ))}
      <div ref={host} className="editor-host" data-dirty={dirty} />
    </div>
  );
}
