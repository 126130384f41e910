// Who reviews a stream, and what sharing it keeps on this computer. Until the
// people picker is here, the dialog shows what stays behind.

import { useId } from "react";

import { Overlay } from "../../app/Overlay";
import type { ShareFinding } from "../../model/types";
import { ShareFindings } from "./ShareFindings";

export interface ReviewersDialogProps {
  title: string;
  findings: ShareFinding[] | null;
  onClose(): void;
}

export function ReviewersDialog({ title, findings, onClose }: ReviewersDialogProps) {
  const heading = useId();
  return (
    <Overlay className="dialog reviewers" labelledBy={heading} onClose={onClose}>
      <p className="eyebrow">Reviewers</p>
      <h2 id={heading}>{title || "Untitled stream"}</h2>
      {findings === null && <p className="muted">Looking for what stays on this machine…</p>}
      <ShareFindings findings={findings} />
      <div className="actions">
        <button type="button" onClick={onClose}>
          Cancel
        </button>
      </div>
    </Overlay>
  );
}
