// The header's "More actions" menu: the less frequent things one does with a stream.

import { useCallback, useEffect, useRef, useState } from "react";

import { MenuList, type MenuItem } from "../../app/MenuList";
import { useDismiss } from "../../app/useDismiss";
import type { AppModel } from "../../model/app";
import { isWebBackend } from "../../model/kind";
import type { StreamSummary } from "../../model/types";
import { lastFinishedTurn } from "../turns";


// Only what applies to this stream and what the backend and controllers can do.
export function menuItems(model: AppModel, stream: StreamSummary): MenuItem[] {
  const { nav, backend, actions, dialogs, content } = model;
  const workspace = nav.workspace;
  const items: MenuItem[] = [];
  const { continueHere, newFrom } = actions;
  if (stream.own && workspace && stream.repo !== workspace && continueHere && backend.moveStream) {
    items.push({ label: "Continue in this checkout", title: "Move to " + workspace, run: () => continueHere() });
  }
  const setNextStepOf = dialogs.setNextStepOf;
  if (stream.own && stream.branch && !stream.landed && !stream.earlier && backend.nextStep && setNextStepOf) {
    items.push({
      label: "Next step on this branch…",
      title: "Hand the branch to a new stream for its next step, such as the build after the plan, or a review",
      run: () => setNextStepOf(stream.id),
    });
  }
  if (lastFinishedTurn(content.known) !== null && workspace && stream.repo && newFrom && backend.newStreamFrom) {
    items.push({
      label: "New stream from a summary of this…",
      title: "Start a new stream in this checkout whose agent begins from a summary of this one",
      run: () => newFrom(),
    });
  }
  if ((!stream.own || stream.landed) && backend.setHidden) {
    items.push({
      label: "Hide from the sidebar",
      title: "Put it away; it comes back when it needs your review, and Team streams… finds it any time",
      run: () => actions.hide(stream.id, true),
    });
  }
  const openRemoval = dialogs.openRemoval;
  if (stream.own && !isWebBackend(backend) && backend.removeStream && openRemoval) {
    items.push({
      label: "Delete stream…",
      title: "Remove it from this computer; says first whether the team server keeps a copy",
      run: () => openRemoval(stream.id),
    });
  }
  return items;
}

// Why the menu is closed now, or null while it opens.
export function menuClosedWhy(busy: boolean, streamWork: string | null): string | null {
  if (busy) return "More actions, such as Delete stream…, wait while the agent works: stop it or let it finish";
  if (streamWork !== null) return "More actions wait until this is done: " + streamWork;
  return null;
}

export function StreamMenu({ model, stream, closedWhy }: { model: AppModel; stream: StreamSummary; closedWhy: string | null }) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const items = menuItems(model, stream);
  const disabled = closedWhy !== null;
  const shown = open && !disabled;

  // A menu closed by a running action stays closed when the action ends.
  useEffect(() => {
    if (disabled) setOpen(false);
  }, [disabled]);

  const close = useCallback(() => setOpen(false), []);
  useDismiss(shown, box, close);

  if (items.length === 0) return null;
  return (
    <div className="stream-menu" ref={box}>
      <button
        type="button"
        className="menu-button"
        aria-label="More actions"
        title={closedWhy ?? "More actions"}
        aria-haspopup="menu"
        aria-expanded={shown}
        disabled={disabled}
        onClick={() => setOpen(!open)}
      >
        ⋯
      </button>
      {shown && <MenuList items={items} onPick={() => setOpen(false)} />}
    </div>
  );
}
