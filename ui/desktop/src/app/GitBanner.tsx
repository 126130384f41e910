// The warning at the top of the main area when this computer's git is missing or too old.

import type { AppModel, GitProblem } from "../model/app";

export const GIT_DOWNLOADS = "https://git-scm.com/downloads/linux";

export function GitBanner({ model, problem }: { model: AppModel; problem: GitProblem }) {
  const { backend } = model;
  const old = problem.problem === "old";
  const found = problem.detail ? problem.detail.split(" is older")[0] : "an older git";
  const restart = backend.restart;
  const openUrl = backend.openUrl;
  return (
    <div className="git-banner" role="alert">
      <h2>{old ? "Quorvell needs a newer Git" : "Quorvell needs Git"}</h2>
      <p>
        {old
          ? `This computer has ${found}; Quorvell works with Git ${problem.needed} or newer.`
          : `Git is not installed on this computer, or not on its PATH. Quorvell keeps every stream's work in git, so it needs Git ${problem.needed} or newer.`}
      </p>
      <p>
        Install it with your package manager, such as <code>sudo apt install git</code>, then restart Quorvell.
      </p>
      <div className="actions">
        {openUrl && (
          <button type="button" className="primary" onClick={() => void openUrl(GIT_DOWNLOADS).catch(() => undefined)}>
            Get Git
          </button>
        )}
        {restart && (
          <button type="button" onClick={() => void restart().catch(() => undefined)}>
            Restart Quorvell
          </button>
        )}
      </div>
      {problem.detail && (
        <details>
          <summary>What running git said</summary>
          <code>{problem.detail}</code>
        </details>
      )}
    </div>
  );
}
