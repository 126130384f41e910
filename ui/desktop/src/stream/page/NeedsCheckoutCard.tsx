// A teammate's stream whose project has no checkout on this computer.

import type { AppModel } from "../../model/app";

export function NeedsCheckoutCard({ model }: { model: AppModel }) {
  const name = model.stream.source?.name;
  const getProject = model.dialogs.getProject;
  return (
    <section className="card checkout-card">
      <p>
        <strong>See its changes here.</strong>
        {" Get a checkout of " + (typeof name === "string" && name ? name : "the project") + " to diff the stream, comment on lines and try the code."}
      </p>
      {getProject && (
        <div className="card-actions">
          <button type="button" className="primary" onClick={() => getProject()}>
            Get the project…
          </button>
        </div>
      )}
    </section>
  );
}
