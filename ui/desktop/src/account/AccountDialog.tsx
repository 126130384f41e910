// The account dialog: the sign-in form while signed out; signed in, the account's
// status and its tabs. A tab whose requests the program does not carry is not offered.

import { useId, useState } from "react";

import { Overlay } from "../app/Overlay";
import type { AppModel } from "../model/app";
import type { Account } from "../model/types";
import { lastServer } from "../model/useAccount";
import { AppTab, type DownloadsList, type SavedInstaller } from "./AppTab";
import { EditorsPanel } from "./EditorsPanel";
import { SignInForm } from "./SignInForm";
import { TeamTab } from "./TeamTab";
import { signedOutWarning, syncText, type AccountView } from "./texts";
import { YouTab } from "./YouTab";

export type AccountTab = "you" | "team" | "app" | "editors";

const TAB_NAMES: Record<AccountTab, string> = { you: "You", team: "Team", app: "Desktop app", editors: "Other editors" };

export function AccountDialog({ model, first }: { model: AppModel; first: AccountTab }) {
  const { account, dialogs, updates, backend, errors } = model;
  const heading = useId();
  const [again, setAgain] = useState(false);
  const [tab, setTab] = useState<AccountTab>(first);
  const { signIn, signUp, signOut } = account;
  const close = dialogs.closeAccount;
  if (!signIn || !signUp || !signOut) return null;
  const me = account.account as AccountView | null;
  const server = lastServer();

  if (me === null || again) {
    return (
      <Overlay className="dialog account" labelledBy={heading} onClose={close}>
        <h2 id={heading}>Team server account</h2>
        <SignInForm
          server={server}
          signIn={signIn}
          signUp={signUp}
          onDone={me === null ? close : () => setAgain(false)}
          onCancel={me === null ? close : () => setAgain(false)}
        />
        {updates.relay !== undefined && (
          <details className="other-editors">
            <summary>Using the agent in another editor?</summary>
            <EditorsPanel relay={updates.relay} />
          </details>
        )}
      </Overlay>
    );
  }

  const { sync } = account;
  const downloads = updates.downloads as DownloadsList;
  const { queueHelp, setQueueHelp } = dialogs;
  const switchHelp = backend.setQueueHelp;
  // A failed switch shows in the error bar and leaves the box as it was.
  const help =
    queueHelp !== null && switchHelp
      ? {
          on: queueHelp,
          change: (on: boolean) =>
            void errors.guard(() => switchHelp(on)).then((done) => {
              if (done) setQueueHelp(on);
            }),
        }
      : undefined;
  // A tab with nothing the program can do in it is not offered.
  const tabs: AccountTab[] = [];
  if (backend.changeProfile || backend.changePassword || backend.myDevices || help) tabs.push("you");
  if (backend.findPeople && backend.findGroups) tabs.push("team");
  if (downloads.files.length > 0 && backend.downloadInstaller) tabs.push("app");
  if (updates.relay !== undefined) tabs.push("editors");
  const shown = tabs.includes(tab) ? tab : (tabs[0] ?? null);
  const teamServer = sync.state === "local" ? server : (sync.server ?? "");

  return (
    <Overlay className="dialog account" labelledBy={heading} onClose={close}>
      <h2 id={heading}>{me.name || me.handle}</h2>
      <p className="account-status">
        <b>{me.handle}</b>
        {" · " + me.email + (me.admin ? " · admin" : "") + " · " + syncText(sync)}
      </p>
      {sync.state === "signedOut" && (
        <div className="warning" role="alert">
          <p>{signedOutWarning(sync.error ?? "")}</p>
          <button type="button" onClick={() => setAgain(true)}>
            Sign in again
          </button>
        </div>
      )}
      {tabs.length > 1 && (
        <div className="tabs" role="group" aria-label="Account">
          {tabs.map((name) => (
            <button key={name} type="button" aria-current={shown === name} onClick={() => setTab(name)}>
              {TAB_NAMES[name]}
            </button>
          ))}
        </div>
      )}
      {shown === "you" && (
        <YouTab account={me} calls={backend} setAccount={(changed) => account.setAccount(changed as unknown as Account)} queueHelp={help} />
      )}
      {shown === "team" && <TeamTab me={me} server={teamServer} backend={backend} />}
      {shown === "app" && (
        <AppTab
          downloads={downloads}
          appVersion={updates.appVersion}
          download={(name) => backend.downloadInstaller!(name) as Promise<SavedInstaller>}
        />
      )}
      {shown === "editors" && <EditorsPanel relay={updates.relay ?? null} />}
      <div className="actions">
        <button
          type="button"
          onClick={() =>
            void signOut().then((done) => {
              if (done) close();
            })
          }
        >
          Sign out of this computer
        </button>
        <button type="button" className="primary" onClick={close}>
          Done
        </button>
      </div>
    </Overlay>
  );
}
