// The vertical handle between two columns: dragged with the pointer or moved with the arrow keys.

import type { Panels } from "../model/app";

export interface ResizerProps {
  panels: Panels;
  panel: "sidebar" | "changes";
  className: string;
  label: string;
}

export function Resizer({ panels, panel, className, label }: ResizerProps) {
  const nudge = panel === "sidebar" ? panels.nudgeSidebar : panels.nudgeChanges;
  return (
    <div
      className={panels.resizing === panel ? className + " dragging" : className}
      role="separator"
      aria-orientation="vertical"
      aria-label={label}
      tabIndex={0}
      onPointerDown={(event) => {
        event.preventDefault();
        panels.setResizing(panel);
      }}
      onKeyDown={(event) => {
        if (event.key !== "ArrowLeft" && event.key !== "ArrowRight") return;
        event.preventDefault();
        nudge(event.key);
      }}
    />
  );
}
