// One of the team's people for an administrator: chosen or not, who they are,
// when they were last seen, and what can be done about them.

import { Confirm, Tags } from "./controls";
import { deactivateQuestion, plural, relativeTime, type AccountView } from "./texts";
import type { Member, TeamAdmin } from "./useTeamAdmin";

export function MemberRow({ me, member, admin }: { me: AccountView; member: Member; admin: TeamAdmin }) {
  const { account } = member;
  const { off } = admin;
  const self = account.id === me.id;
  return (
    <li className={account.disabled ? "dimmed" : undefined}>
      {!self && !account.disabled && <input type="checkbox" aria-label={"Choose " + account.name} checked={admin.chosen.has(account.id)} onChange={() => admin.choose(account.id)} />}
      <b>{account.name}</b> {account.handle} <Tags me={me.id} account={account} />
      <span className="muted">
        {account.email + " · last seen " + relativeTime(member.lastSeenMs) + (account.disabled ? "" : " · " + plural(member.devices, "device"))}
      </span>
      {!self &&
        (admin.askOne === account.id ? (
          <Confirm
            question={deactivateQuestion(account.name, member.devices)}
            action={"Deactivate " + account.name}
            disabled={off}
            onKeep={() => admin.setAskOne(null)}
            onConfirm={() => admin.deactivate(account.id)}
          />
        ) : account.disabled ? (
          <button type="button" disabled={off} onClick={() => admin.reactivate(account.id)}>
            Reactivate
          </button>
        ) : (
          <span className="row-actions">
            <button type="button" disabled={off} onClick={() => admin.toggleAdmin(account)}>
              {account.admin ? "Remove admin" : "Make admin"}
            </button>
            <button type="button" disabled={off} onClick={() => admin.resetPassword(account)}>
              Reset password
            </button>
            <button type="button" disabled={off} onClick={() => admin.setAskOne(account.id)}>
              Deactivate
            </button>
          </span>
        ))}
    </li>
  );
}
