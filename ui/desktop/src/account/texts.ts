// The account views' small texts: times, counts and the sentences that depend on them.

import type { SyncStatus } from "../model/types";

// A team-server account as the account views read it.
export interface AccountView {
  id: string;
  email: string;
  handle: string;
  name: string;
  admin: boolean;
  disabled?: boolean;
}

const MINUTE = 60_000;

// Day, short month and year, in the user's own way of writing them.
export const dateText = (ms: number): string => new Date(ms).toLocaleDateString(undefined, { day: "numeric", month: "short", year: "numeric" });

export function relativeTime(ms: number | null | undefined, now: number = Date.now()): string {
  if (ms === null || ms === undefined) return "never";
  const minutes = Math.round((now - ms) / MINUTE);
  if (minutes < 2) return "just now";
  if (minutes < 60) return `${minutes} minutes ago`;
  const hours = Math.round(minutes / 60);
  if (hours < 24) return `${hours} ${hours === 1 ? "hour" : "hours"} ago`;
  const days = Math.round(hours / 24);
  if (days < 2) return "yesterday";
  if (days < 7) return `${days} days ago`;
  return dateText(ms);
}

// "1 person", "3 people".
export const peopleCount = (n: number): string => (n === 1 ? "1 person" : `${n} people`);

export const plural = (n: number, word: string): string => `${n} ${word}${n === 1 ? "" : "s"}`;

export function syncText(sync: SyncStatus): string {
  const server = sync.server ?? "";
  switch (sync.state) {
    case "online":
      return "syncing with " + server;
    case "offline":
      return "cannot reach " + server + "; work goes on here and syncs when it is back";
    case "signedOut":
      return "signed out by the server";
    default:
      return "not syncing";
  }
}

export const signedOutWarning = (error: string): string =>
  `The team server no longer takes this computer's sign-in (${error}): the password was changed or reset, the device was signed out, or the admin deactivated the account. Sign in again to keep syncing; work goes on here meanwhile.`;

export function passwordChanged(signedOut: number): string {
  if (signedOut <= 0) return "Password changed.";
  return `Password changed; ${plural(signedOut, "other device")} signed out.`;
}

// Who administers the team, as a member reads it.
export function adminsNote(admins: readonly { name: string }[] | null, total: number): string {
  const tail = " Forgot your password? Ask them for a reset link.";
  if (admins === null || admins.length === 0) return "The team's admin invites people and manages the team." + tail;
  const names = admins.map((a) => a.name);
  const one = total <= 1;
  let who: string;
  if (total <= 1) who = names[0]!;
  else if (total === 2) who = names.slice(0, 2).join(" and ");
  else {
    const others = total - 2;
    who = `${names.slice(0, 2).join(", ")} and ${others} ${others === 1 ? "other" : "others"}`;
  }
  return `${who} ${one ? "invites" : "invite"} people and ${one ? "manages" : "manage"} the team.` + tail;
}

// The words of the member's count line.
export const countLine = (total: number, searching: boolean): string =>
  searching ? `${total} ${total === 1 ? "person matches" : "people match"}` : `${total} ${total === 1 ? "person" : "people"} on the team`;

// The question before a member's deactivation.
export function deactivateQuestion(name: string, devices: number): string {
  const lead = devices > 0 ? `Their ${devices} ${devices === 1 ? "device is" : "devices are"} ` : "They are ";
  return `Deactivate ${name}? ${lead}signed out and they cannot sign in again. Their streams and history stay; you can reactivate them later.`;
}

export const bulkQuestion = (n: number): string =>
  `Deactivate ${peopleCount(n)}? Their devices are signed out and they cannot sign in again. Their streams and history stay; you can reactivate them later.`;

// The address a link of the team server opens, with one "/" before its query.
export const linkAddress = (server: string, kind: "invite" | "reset", token: string): string =>
  server.replace(/\/$/, "") + "/?" + kind + "=" + token;

// The team server an invitation link comes from: its address before "/?invite=";
// null for a team code, which names no server.
export function invitationServer(text: string): string | null {
  return /^(https?:\/\/[^\s?#]+?)\/\?invite=/.exec(text.trim())?.[1] ?? null;
}

export interface LinkRecord {
  id: string;
  kind: "invite" | "reset" | string;
  note: string;
  expiresMs: number;
}

export function linkText(link: LinkRecord, name?: string): string {
  const until = dateText(link.expiresMs);
  if (link.kind === "reset")
    return `A password reset link for ${name ?? link.note}. It works once, until ${until}, and signs out all their devices. Give it to them yourself: Quorvell sends no email.`;
  return `An invitation${link.note ? " for " + link.note : ""}. It works once, until ${until}. Send it yourself: Quorvell sends no email.`;
}

export const linkTitle = (link: LinkRecord): string =>
  link.kind === "reset" ? "Password reset for " + link.note : link.note || "An invitation";

export const awayNote = (n: number): string => `${n === 1 ? "1 person has" : n + " people have"} not been seen for 90 days or more.`;
