// For an earlier step of a branch: where the branch's work goes on now.

import { useState } from "react";
import type { AppModel } from "../../model/app";
import type { StreamSummary } from "../../model/types";

export function EarlierStepCard({ model, stream }: { model: AppModel; stream: StreamSummary }) {
  const { backend, errors, nav } = model;
  const active = model.stream.activeStep;
  const [taking, setTaking] = useState(false);
  const title = active?.title || "Untitled";
  const takeBranch = backend.takeBranch;

  async function takeBack() {
    if (!takeBranch) return;
    setTaking(true);
    await errors.guard(async () => {
      await takeBranch(stream.id);
      await nav.refreshStreams();
    });
    setTaking(false);
  }

  return (
    <section className="card step-card">
      <p>
        <strong>An earlier step.</strong>
        {" The branch's work goes on in “" + title + "”: its new commits, its review and its landing. This step stays as it was, for reading."}
      </p>
      <div className="card-actions">
        {active && (
          <button type="button" className="primary" onClick={() => nav.showStream(active.id)}>
            {"Open “" + title + "”"}
          </button>
        )}
        {takeBranch && (
          <button type="button" disabled={taking} title="Its agent works on the branch again; the other step keeps what it did" onClick={takeBack}>
            {taking ? "Taking it back…" : "Make this the active step again"}
          </button>
        )}
      </div>
    </section>
  );
}
