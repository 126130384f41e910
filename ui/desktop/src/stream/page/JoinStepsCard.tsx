// Two own streams on one branch: one of them should carry on, with the other as its earlier step.

import { useState } from "react";
import type { AppModel } from "../../model/app";
import type { StreamSummary } from "../../model/types";

export function JoinStepsCard({ model, stream, other }: { model: AppModel; stream: StreamSummary; other: StreamSummary }) {
  const { backend, errors, nav } = model;
  const [linking, setLinking] = useState<"this" | "other" | null>(null);
  const joinSteps = backend.joinSteps;
  const otherTitle = other.title || "Untitled";

  async function join(carrier: "this" | "other") {
    if (!joinSteps || linking) return;
    setLinking(carrier);
    const [earlier, later] = carrier === "this" ? [other.id, stream.id] : [stream.id, other.id];
    const ok = await errors.guard(async () => {
      await joinSteps(earlier, later);
      await nav.refreshStreams();
    });
    setLinking(null);
    if (ok && carrier === "other") nav.showStream(other.id);
  }

  return (
    <section className="card join-card">
      <p>
        <strong>
          {"Another stream of yours follows "}
          <code>{stream.branch}</code>
          {" too: “" + otherTitle + "”."}
        </strong>{" "}
        One of them should carry the branch's work on, with the other as its earlier step; each keeps what it did.
      </p>
      <div className="card-actions">
        <button type="button" className="primary" disabled={linking !== null} onClick={() => join("this")}>
          {linking === "this" ? "Linking…" : "This one carries on, after “" + otherTitle + "”"}
        </button>
        <button type="button" disabled={linking !== null} onClick={() => join("other")}>
          {linking === "other" ? "Linking…" : "“" + otherTitle + "” carries on"}
        </button>
      </div>
    </section>
  );
}
