// The project select, opening a checkout (picker or typed path), the checkout
// picker and the button that starts a new stream.

import { useEffect, useRef, useState } from "react";

import { PickList } from "../app/PickList";
import type { AppModel } from "../model/app";
import { CheckoutPicker } from "./CheckoutPicker";

const MANAGE = "__manage__";

export interface ProjectPickerProps {
  model: AppModel;
  onManageProjects(): void;
  onManageCheckouts(): void;
}

export function ProjectPicker({ model, onManageProjects, onManageCheckouts }: ProjectPickerProps) {
  const { nav, backend, start, newStream } = model;
  const [formShown, setFormShown] = useState(nav.projects.length === 0);
  const [path, setPath] = useState("");
  const hadProjects = useRef(nav.projects.length > 0);
  const pathField = useRef<HTMLInputElement>(null);
  const open = nav.projects.find((p) => p.id === nav.project);

  // The form stands in for the project list until the first projects arrive.
  useEffect(() => {
    if (hadProjects.current || nav.projects.length === 0) return;
    hadProjects.current = true;
    if (path === "") setFormShown(false);
  }, [nav.projects.length, path]);

  // Focused once the form has been drawn: focusing while the page is first put
  // together would make the browser lay the whole page out in the middle of it.
  // A frame drawn late must not take the focus from a field the user already
  // types in, such as a dialog's password.
  useEffect(() => {
    if (!formShown) return;
    const focus = () => {
      const held = document.activeElement;
      if (held === null || held === document.body) pathField.current?.focus();
    };
    if (typeof requestAnimationFrame === "undefined") {
      const timer = setTimeout(focus, 0);
      return () => clearTimeout(timer);
    }
    const frame = requestAnimationFrame(focus);
    return () => cancelAnimationFrame(frame);
  }, [formShown]);

  const openFolder = async () => {
    let chosen: string | null = null;
    try {
      chosen = (await backend.pickFolder?.()) ?? null;
    } catch {
      chosen = null;
    }
    if (chosen) void start.openFolder(chosen);
    else setFormShown((shown) => !shown);
  };

  const submit = async () => {
    const typed = path.trim();
    if (!typed) return;
    if (await start.openFolder(typed)) {
      setPath("");
      setFormShown(false);
    }
  };

  return (
    <div className="project-picker">
      <div className="picker-row">
        <PickList
          aria-label="Project"
          value={nav.project ?? ""}
          onPick={(value) => {
            if (value === MANAGE) onManageProjects();
            else if (value) nav.pickProject(value);
          }}
        >
          {nav.projects.length === 0 && <option value="">No project yet</option>}
          {nav.project === null && nav.projects.length > 0 && <option value="" disabled hidden />}
          {nav.projects.map((p) => (
            <option key={p.id} value={p.id}>
              {`${p.name} (${p.streams})`}
            </option>
          ))}
          {nav.projects.length > 0 && <option value={MANAGE}>Manage projects…</option>}
        </PickList>
        <button type="button" title="Open a checkout" onClick={() => void openFolder()}>
          Open…
        </button>
      </div>
      {formShown && (
        <form
          className="path-form"
          onSubmit={(event) => {
            event.preventDefault();
            void submit();
          }}
        >
          <input
            aria-label="Path to a git checkout"
            placeholder="Path to a git checkout"
            spellCheck={false}
            ref={pathField}
            value={path}
            onChange={(event) => setPath(event.target.value)}
          />
          <button type="submit" disabled={path.trim() === ""}>
            Open
          </button>
        </form>
      )}
      {open && <CheckoutPicker model={model} onManage={onManageCheckouts} />}
      {(open || backend.startProject) && backend.createStream && (
        <button
          type="button"
          className="new-stream primary"
          title={open ? "Start a stream in " + open.name : "Start a stream; it asks where first"}
          onClick={newStream.openNewStream}
        >
          New stream…
        </button>
      )}
    </div>
  );
}
