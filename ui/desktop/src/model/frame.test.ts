import { describe, expect, it } from "vitest";

import { compareVersions, errorText, isNewer, makeGuard, nudge, panelLayout, updateOffers } from "./frame";

describe("compareVersions", () => {
  it.each([
    ["1.10.0", "1.9.3", 1],
    ["1.2.0-beta", "1.2.0-0", 0],
    ["1.2", "1.2.0", 0],
    ["1.2.1", "1.2", 1],
    ["2.0.0+5", "2.0.0+12", -1],
    ["0.9", "1.0", -1],
    ["0.10.0", "0.9.5", 1],
    ["1.10rc1", "1.9", 1],
    ["1.2rc", "1.2.0", 0],
  ])("%s against %s is %i", (a, b, order) => expect(compareVersions(a, b)).toBe(order));

  it("counts nothing as newer than an unknown version", () => {
    expect([isNewer("2.0", null), isNewer(null, "1.0"), isNewer("2.0", "1.0")]).toEqual([false, false, true]);
  });
});

describe("guard", () => {
  it.each([
    ["success", () => 1, true, [null]],
    ["a thrown error", () => { throw new Error("Error: unknown stream x"); }, false, [null, "unknown stream x"]],
    ["a rejected text", () => Promise.reject("branch is gone"), false, [null, "branch is gone"]],
  ])("on %s", async (_, task, ok, errors) => {
    const seen: (string | null)[] = [];
    await expect(makeGuard((e) => seen.push(e))(task)).resolves.toBe(ok);
    expect(seen).toEqual(errors);
  });

  it("keeps an inner 'Error: ' that does not lead", () => expect(errorText(new Error("git: Error: bad"))).toBe("git: Error: bad"));
});

describe("panel widths", () => {
  it.each([
    // window, stored sidebar, stored changes, changes beside, shown sidebar, sidebar max, shown changes
    [1000, 400, 260, true, 310, 310, 200],
    [1000, 400, 260, false, 400, 515, 200],
    [1920, 280, 260, true, 280, 560, 260],
    [1920, 900, 900, true, 560, 560, 640],
    [1920, 50, 50, true, 200, 560, 200],
  ])("window %i, stored %i/%i, beside %s shows %i (max %i) and %i", (w, s, c, beside, sidebar, sidebarMax, changes) => {
    expect(panelLayout(w, s, c, beside)).toMatchObject({ sidebar, sidebarMax, changes });
  });

  it.each([
    ["sidebar", "ArrowRight", 300, 320],
    ["sidebar", "ArrowLeft", 210, 200],
    ["sidebar", "ArrowRight", 550, 560],
    ["changes", "ArrowLeft", 300, 320],
    ["changes", "ArrowRight", 300, 280],
    ["changes", "Enter", 300, 300],
  ] as const)("%s %s from %i gives %i", (panel, key, from, to) => expect(nudge(from, 560, key, panel)).toBe(to));
});

describe("update offers", () => {
  const base = {
    appVersion: "1.9.3",
    updatedBy: null,
    signedIn: true,
    isAdmin: false,
    downloads: { version: "1.10.0", server: "2.0.0", latest: "2.1.0" },
    latestRelease: "1.11.0",
  };
  it.each([
    ["a signed-in user with a newer build on the server", {}, { update: "1.10.0", releaseOut: null, serverBehind: null }],
    ["a snap, which updates itself", { updatedBy: "snap" }, { update: null, releaseOut: null, serverBehind: null }],
    ["a server build no newer than the app", { appVersion: "1.10.0" }, { update: null, releaseOut: null, serverBehind: null }],
    [
      "a signed-out user",
      { signedIn: false, downloads: { version: null } },
      { update: null, releaseOut: "1.11.0", serverBehind: null },
    ],
    ["an admin whose server is behind", { isAdmin: true }, { update: "1.10.0", releaseOut: null, serverBehind: { latest: "2.1.0", server: "2.0.0" } }],
    ["an admin whose server is current", { isAdmin: true, downloads: { version: null, server: "2.1.0", latest: "2.1.0" } }, { update: null, releaseOut: null, serverBehind: null }],
  ])("for %s", (_, change, offers) => {
    expect(updateOffers({ ...base, ...change })).toEqual(offers);
  });
});
