import { describe, expect, it } from "vitest";

import {
  adminsNote,
  awayNote,
  bulkQuestion,
  countLine,
  dateText,
  deactivateQuestion,
  linkAddress,
  linkText,
  linkTitle,
  passwordChanged,
  relativeTime,
  syncText,
} from "./texts";

const NOW = Date.UTC(2026, 11, 19, 12, 0);
const MIN = 60_000;

describe("relativeTime", () => {
  it.each([
    ["none", null, "never"],
    ["a minute ago", NOW - 1.4 * MIN, "just now"],
    ["in the future", NOW + 5 * MIN, "just now"],
    ["two minutes ago", NOW - 2 * MIN, "2 minutes ago"],
    ["59 minutes ago", NOW - 59 * MIN, "59 minutes ago"],
    ["an hour ago", NOW - 60 * MIN, "1 hour ago"],
    ["90 minutes ago", NOW - 90 * MIN, "2 hours ago"],
    ["23 hours ago", NOW - 23 * 60 * MIN, "23 hours ago"],
    ["a day ago", NOW - 24 * 60 * MIN, "yesterday"],
    ["six days ago", NOW - 6 * 24 * 60 * MIN, "6 days ago"],
  ])("%s reads %s", (_, at, text) => expect(relativeTime(at, NOW)).toBe(text));

  it("shows the date of a moment a week or more ago", () => {
    const at = NOW - 7 * 24 * 60 * MIN;
    expect(relativeTime(at, NOW)).toBe(dateText(at));
    expect(dateText(at)).toMatch(/2026/);
  });
});

describe("the member's note on who administers the team", () => {
  const people = (n: number) => Array.from({ length: Math.min(n, 2) }, (_, at) => ({ name: ["Ada", "Bo"][at]! }));
  const tail = " Forgot your password? Ask them for a reset link.";
  it.each([
    ["no administrator", [], 0, "The team's admin invites people and manages the team."],
    ["a failed answer", null, 0, "The team's admin invites people and manages the team."],
    ["one", people(1), 1, "Ada invites people and manages the team."],
    ["two, both named and no others", people(2), 2, "Ada and Bo invite people and manage the team."],
    ["three", people(3), 3, "Ada, Bo and 1 other invite people and manage the team."],
    ["five, two named", people(5), 5, "Ada, Bo and 3 others invite people and manage the team."],
  ])("with %s", (_, admins, total, text) => expect(adminsNote(admins, total)).toBe(text + tail));
});

describe("counts", () => {
  it.each([
    [1, false, "1 person on the team"],
    [2, false, "2 people on the team"],
    [0, false, "0 people on the team"],
    [1, true, "1 person matches"],
    [3, true, "3 people match"],
  ])("%i, searching %s: %s", (n, searching, text) => expect(countLine(n, searching)).toBe(text));

  it.each([
    [0, "Password changed."],
    [1, "Password changed; 1 other device signed out."],
    [2, "Password changed; 2 other devices signed out."],
  ])("a password change that signed out %i devices", (n, text) => expect(passwordChanged(n)).toBe(text));

  it.each([
    [1, "1 person has not been seen for 90 days or more."],
    [4, "4 people have not been seen for 90 days or more."],
  ])("%i away", (n, text) => expect(awayNote(n)).toBe(text));
});

describe("the deactivation questions", () => {
  const rest = "signed out and they cannot sign in again. Their streams and history stay; you can reactivate them later.";
  it.each([
    [0, "Deactivate Bo? They are " + rest],
    [1, "Deactivate Bo? Their 1 device is " + rest],
    [2, "Deactivate Bo? Their 2 devices are " + rest],
  ])("for a member with %i devices", (devices, text) => expect(deactivateQuestion("Bo", devices)).toBe(text));

  it.each([
    [1, "Deactivate 1 person? "],
    [3, "Deactivate 3 people? "],
  ])("for %i chosen", (n, start) =>
    expect(bulkQuestion(n)).toBe(start + "Their devices are " + rest),
  );
});

describe("links", () => {
  const expiresMs = Date.UTC(2026, 11, 26);
  it.each([
    ["a server with a trailing /", "http://team.local:8740/", "invite", "http://team.local:8740/?invite=t1"],
    ["a server without", "http://team.local:8740", "reset", "http://team.local:8740/?reset=t1"],
  ] as const)("%s gives one / before the query", (_, server, kind, address) => expect(linkAddress(server, kind, "t1")).toBe(address));

  it.each([
    ["an invitation with a note", { id: "i", kind: "invite", note: "the teammate", expiresMs }, "An invitation for the teammate. It works once, until "],
    ["an invitation without", { id: "i", kind: "invite", note: "", expiresMs }, "An invitation. It works once, until "],
  ])("%s", (_, link, start) => {
    expect(linkText(link)).toBe(start + dateText(expiresMs) + ". Send it yourself: Quorvell sends no email.");
  });

  it("tells a reset link by the member's name, and titles the links not used yet", () => {
    const reset = { id: "r", kind: "reset", note: "bo", expiresMs };
    expect(linkText(reset, "Bo")).toBe(
      `A password reset link for Bo. It works once, until ${dateText(expiresMs)}, and signs out all their devices. Give it to them yourself: Quorvell sends no email.`,
    );
    expect([linkTitle(reset), linkTitle({ ...reset, kind: "invite" }), linkTitle({ ...reset, kind: "invite", note: "" })]).toEqual([
      "Password reset for bo",
      "bo",
      "An invitation",
    ]);
  });
});

describe("syncText", () => {
  it.each([
    [{ state: "online", server: "http://s:8740" }, "syncing with http://s:8740"],
    [{ state: "offline", server: "http://s:8740", error: "x" }, "cannot reach http://s:8740; work goes on here and syncs when it is back"],
    [{ state: "signedOut", server: "http://s:8740", error: "x" }, "signed out by the server"],
    [{ state: "local" }, "not syncing"],
  ])("%o", (sync, text) => expect(syncText(sync)).toBe(text));
});
