// Asked before leaving while editors hold unsaved changes.

import type { Leaving } from "./useLeaving";

export function LeaveBar({ leaving }: { leaving: Leaving }) {
  const { unsaved } = leaving;
  return (
    <div className="leave-bar" role="alert">
      {unsaved.length === 1 ? `Your edit of ${unsaved[0].path.split("/").pop()} is not saved.` : `Your edits of ${unsaved.length} files are not saved.`}{" "}
      <button type="button" className="primary" onClick={leaving.save}>
        Save
      </button>{" "}
      <button type="button" onClick={leaving.discard}>
        Discard
      </button>{" "}
      <button type="button" onClick={leaving.keepEditing}>
        Keep editing
      </button>
    </div>
  );
}
