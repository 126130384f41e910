import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { applyTheme, changesPanelShown, keepGone, keptGone, readStored, readWidth, storeChangesPanel, storedTheme, writeStored } from "./prefs";

beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

describe("theme", () => {
  it.each([
    ["dark", "dark", "dark"],
    ["system", null, null],
  ])("%s stores %s and sets data-theme %s", (theme, stored, attribute) => {
    applyTheme("light");
    applyTheme(theme);
    expect([localStorage.getItem("theme"), document.documentElement.getAttribute("data-theme"), storedTheme()]).toEqual([stored, attribute, theme]);
  });
});

describe("stored preferences", () => {
  it("hides the changes panel by storing 'hidden' and shows it by removing the key", () => {
    expect(changesPanelShown()).toBe(true);
    storeChangesPanel(false);
    expect([changesPanelShown(), localStorage.getItem("changes-panel")]).toEqual([false, "hidden"]);
    storeChangesPanel(true);
    expect([changesPanelShown(), localStorage.getItem("changes-panel")]).toEqual([true, null]);
  });

  it("keeps gone streams once each, joined by commas", () => {
    keepGone("s1");
    keepGone("s2");
    keepGone("s1");
    expect([keptGone(), localStorage.getItem("kept-gone")]).toEqual([["s1", "s2"], "s1,s2"]);
  });

  it.each([
    ["absent", null, 280],
    ["a number", "333", 333],
    ["garbage", "wide", 280],
  ])("a width that is %s reads as %i", (_, stored, width) => {
    if (stored !== null) localStorage.setItem("sidebar-width", stored);
    expect(readWidth("sidebar-width", 280)).toBe(width);
  });

  it("never fails when storage does", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => { throw new Error("denied"); });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => { throw new Error("full"); });
    expect(() => writeStored("theme", "dark")).not.toThrow();
    expect(readStored("theme")).toBeNull();
  });
});
