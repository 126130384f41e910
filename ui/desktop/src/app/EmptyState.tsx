// The main area when no stream is current: a hint, and where the backend can
// start projects, the way to start one or to ask the agent with no project.

import type { AppModel } from "../model/app";
import { isWebBackend } from "../model/kind";
import type { BoxAttachment } from "../stream/attachments";
import { MessageBox } from "../stream/page/MessageBox";
import { askAnywhereHint, emptyHint } from "./emptyHint";

export function EmptyState({ model }: { model: AppModel }) {
  const { backend, nav, account, start, newStream, errors } = model;
  const web = isWebBackend(backend);
  const canStartProjects = !web && !!backend.startProject;
  const hint = emptyHint({
    web,
    signedIn: account.account !== null,
    canStartProjects,
    project: nav.project,
    workspace: nav.workspace,
    wsState: nav.wsState,
  });
  const clipboard = backend.clipboardFiles;

  return (
    <div className="empty">
      <p className="hint">{hint}</p>
      {canStartProjects && nav.project === null && backend.createStream && (
        <button type="button" className="primary" onClick={newStream.openNewStream}>
          New stream…
        </button>
      )}
      {canStartProjects && backend.createStream && backend.promptAgent && (
        // Outside a stream there is nobody to post a note to, so the box only asks.
        <MessageBox
          hasRepo
          busy={false}
          onAsk={(text, attachments) => start.askAnywhere(text, attachments)}
          queued={[]}
          askBlocked={null}
          clipboardFiles={async () => {
            if (!clipboard) return [];
            let files: BoxAttachment[] = [];
            const ok = await errors.guard(async () => {
              files = (await clipboard()) as BoxAttachment[];
            });
            return ok ? files : [];
          }}
          hint={askAnywhereHint(nav.project === null ? null : (nav.projects.find((p) => p.id === nav.project)?.name ?? "this project"))}
        />
      )}
    </div>
  );
}
