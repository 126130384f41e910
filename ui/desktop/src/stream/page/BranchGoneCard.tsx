// A stream whose branch was deleted before it landed: this computer holds the only copy.

import type { AppModel } from "../../model/app";
import type { StreamSummary } from "../../model/types";

export function BranchGoneCard({ model, stream }: { model: AppModel; stream: StreamSummary }) {
  const openRemoval = model.dialogs.openRemoval;
  return (
    <section className="card gone-card">
      <p>
        <strong>{"Its branch " + stream.branch + " was deleted without landing."}</strong>{" "}
        This computer has the only copy of the stream, so it stays until you delete it.
      </p>
      <div className="card-actions">
        <button type="button" onClick={() => model.keepGone(stream.id)}>
          Keep it
        </button>
        {openRemoval && model.backend.removeStream && (
          <button type="button" className="danger" onClick={() => openRemoval(stream.id)}>
            Delete stream…
          </button>
        )}
      </div>
    </section>
  );
}
