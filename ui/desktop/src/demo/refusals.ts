// What the page alone cannot do: each method refuses with the sentence the page
// shows as the error.

import type { Backend } from "../model/app";

export const REFUSALS = {
  gitCommit: "committing needs the desktop app",
  gitCommitRepos: "committing needs the desktop app",
  gitPushRepos: "pushing needs the desktop app",
  gitUpdateSubmodules: "updating submodules needs the desktop app",
  gitRebase: "rebasing needs the desktop app",
  rebaseStream: "rebasing needs the desktop app",
  gitSquash: "squashing needs the desktop app",
  gitAmend: "amending needs the desktop app",
  startLanding: "landing needs the desktop app",
  landStream: "landing needs the desktop app",
  resolveConflicts: "resolving conflicts needs the desktop app",
  runCheck: "checks run in the desktop app",
  enqueueStream: "the merge queue needs a team server",
  getProject: "cloning needs the desktop app",
  useCheckout: "checkouts need the desktop app",
  sendRequest: "sending requests needs the desktop app",
  declineRequest: "declining requests needs the desktop app",
  signUp: "accounts need the desktop app or the team server's web page",
  signIn: "signing in needs the desktop app or the team server's web page",
  setReviewers: "reviewers need a team server",
  followStream: "following needs the desktop app",
} as const satisfies Partial<Record<keyof Backend, string>>;

export const TEAM_ADMINISTRATION_TEXT = "accounts need a team server";

// Members, groups, invites, the invite code, the profile, the password, devices and password resets.
export const TEAM_ADMINISTRATION = [
  "members",
  "deactivateMembers",
  "findGroups",
  "createGroup",
  "changeGroup",
  "deleteGroup",
  "changeMember",
  "resetLink",
  "invites",
  "createInvite",
  "withdrawInvite",
  "inviteCode",
  "changeInviteCode",
  "changeProfile",
  "changePassword",
  "myDevices",
  "signOutDevice",
  "resetPassword",
] as const satisfies readonly (keyof Backend)[];

export const installLanguagePackRefusal = (offer: { file?: string } | null | undefined): string =>
  (offer?.file ?? "") + ": no language packs are published yet";

export const gitActionAnswer = (action: string): string => action + ": not available without the desktop app";

type Refusing = Record<keyof typeof REFUSALS | (typeof TEAM_ADMINISTRATION)[number] | "installLanguagePack", (...values: any[]) => Promise<never>>;

const refuse = (text: string) => () => Promise.reject(new Error(text));

export function refusingMethods(): Refusing {
  const methods: Partial<Refusing> = {};
  for (const [method, text] of Object.entries(REFUSALS)) methods[method as keyof typeof REFUSALS] = refuse(text);
  for (const method of TEAM_ADMINISTRATION) methods[method] = refuse(TEAM_ADMINISTRATION_TEXT);
  methods.installLanguagePack = (offer) => Promise.reject(new Error(installLanguagePackRefusal(offer)));
  return methods as Refusing;
}
