// The sidebar's foot: the team account's status, feedback, notices, the user guide and the theme.

import type { AppModel } from "../model/app";
import { isWebBackend } from "../model/kind";
import { FeedbackMenu } from "./FeedbackMenu";
import { statusText, statusTitle, themeStep } from "./lists";
import { NoticesMenu } from "./NoticesMenu";

export function StatusFooter({ model }: { model: AppModel }) {
  const { account, dialogs, nav, backend, views, theme, setTheme } = model;
  const { sync } = account;
  const step = themeStep(theme);
  const openAccount = dialogs.openAccount;
  const status = (
    <>
      <span className={sync.state === "online" ? "dot online" : "dot offline"} />
      <span className="status-text">{statusText(account.account?.handle ?? null, sync)}</span>
    </>
  );
  return (
    <footer className="status">
      {openAccount ? (
        <button
          type="button"
          className="status-button"
          title={statusTitle(sync, backend.kind)}
          onClick={() => {
            account.refreshRemote();
            openAccount("you");
          }}
        >
          {status}
        </button>
      ) : (
        // Without the account dialog there is nowhere to sign in: the status only tells, and only once there is an account;
        // so it keeps the titles that tell and drops those that ask for a click.
        <span className="status-button" title={sync.state !== "local" && sync.state !== "signedOut" ? statusTitle(sync, backend.kind) : undefined}>
          {account.account !== null && status}
        </span>
      )}
      {backend.openUrl && <FeedbackMenu backend={backend} />}
      {!isWebBackend(backend) && backend.showNotice && <NoticesMenu />}
      {views.guide && (
        <button
          type="button"
          className={nav.guideOpen ? "icon active" : "icon"}
          title="User guide"
          aria-label="User guide"
          aria-pressed={nav.guideOpen}
          onClick={() => nav.setGuideOpen(!nav.guideOpen)}
        >
          ?
        </button>
      )}
      <button type="button" className="icon theme" title={step.label} aria-label={step.label} onClick={() => setTheme(step.next)}>
        {step.icon}
      </button>
    </footer>
  );
}
