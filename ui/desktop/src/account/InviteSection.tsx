// Inviting someone: the form that makes a link, the link just made, and the links not used yet.

import { dateText, linkTitle } from "./texts";
import type { TeamAdmin } from "./useTeamAdmin";

export function InviteSection({ admin }: { admin: TeamAdmin }) {
  const { shownLink, links, off } = admin;
  return (
    <section>
      <h3>Invite someone</h3>
      <form
        onSubmit={(event) => {
          event.preventDefault();
          admin.invite();
        }}
      >
        <input aria-label="Who is it for?" placeholder="Who is it for? (for your own list)" value={admin.note} onChange={(event) => admin.setNote(event.target.value)} />
        <button type="submit" disabled={off}>
          Create invitation link
        </button>
      </form>
      {shownLink && (
        <div className="link-box">
          <p>{shownLink.text}</p>
          <input readOnly aria-label="The link" value={shownLink.address} onFocus={(event) => event.target.select()} />
          <button type="button" onClick={admin.copyLink}>
            {admin.copied ? "Copied" : "Copy"}
          </button>
          <button type="button" onClick={admin.hideLink}>
            Done
          </button>
        </div>
      )}
      {links.length > 0 && (
        <>
          <h4>Links not used yet</h4>
          <ul className="links">
            {links.map((link) => (
              <li key={link.id}>
                <b>{linkTitle(link)}</b> <span className="muted">{"Works until " + dateText(link.expiresMs)}</span>
                <button type="button" disabled={off} onClick={() => admin.withdraw(link.id)}>
                  Withdraw
                </button>
              </li>
            ))}
          </ul>
        </>
      )}
    </section>
  );
}
