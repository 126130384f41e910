// Offers of a newer version: from the team server, or the maker's public release.

import type { AppModel } from "../model/app";
import { MAKER_DOWNLOADS, openLink } from "./links";

export function UpdateNotes({ model }: { model: AppModel }) {
  const { updates, dialogs, backend } = model;
  const { appVersion } = updates;
  // Each offer shows only where it can be taken: in the account dialog, or on the maker's page.
  const openAccount = dialogs.openAccount;
  // The account dialog takes the update only where the program saves its installer.
  const update = openAccount && backend.downloadInstaller ? updates.update : null;
  const releaseOut = backend.openUrl ? updates.releaseOut : null;
  const serverBehind = backend.openUrl ? updates.serverBehind : null;
  if (!update && !releaseOut && !serverBehind) return null;
  return (
    <div className="update-notes">
      {update && openAccount && (
        <button type="button" className="update-note" title="Get the new version from the team server" onClick={() => openAccount("app")}>
          Update available: {update}
        </button>
      )}
      {releaseOut && (
        <button
          type="button"
          className="update-note"
          title={`Quorvell ${releaseOut} is out; this app is ${appVersion ?? "older"}. It opens the maker's downloads.`}
          onClick={() => openLink(backend, MAKER_DOWNLOADS)}
        >
          Quorvell {releaseOut} is out
        </button>
      )}
      {serverBehind && (
        <p className="update-note" role="status">
          {`Quorvell ${serverBehind.latest} is out; the team server runs ${serverBehind.server}. `}
          <button type="button" className="link" onClick={() => openLink(backend, MAKER_DOWNLOADS)}>
            Get it
          </button>
        </p>
      )}
    </div>
  );
}
