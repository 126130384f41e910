import { afterEach, describe, expect, it } from "vitest";

import { readDraft, startingText, storeDraft } from "./editing";

afterEach(() => window.localStorage.clear());

describe("drafts of edits", () => {
  const disk = { path: "a.txt", text: "one\n", version: "v2" };
  it.each([
    { draft: null, text: "one\n", restored: false, dropDraft: false },
    { draft: { version: "v2", text: "one!\n" }, text: "one!\n", restored: true, dropDraft: false },
    // Made from an older disk version: it no longer fits.
    { draft: { version: "v1", text: "one!\n" }, text: "one\n", restored: false, dropDraft: true },
    // Equal to the disk text: nothing to restore.
    { draft: { version: "v2", text: "one\n" }, text: "one\n", restored: false, dropDraft: true },
  ])("with $draft the editor opens on $text", ({ draft, text, restored, dropDraft }) => {
    expect(startingText(disk, draft)).toEqual({ text, restored, dropDraft });
  });

  it("are kept per target and path until removed", () => {
    storeDraft("s1", "src/a.txt", { version: "v1", text: "x" });
    expect(window.localStorage.getItem("edit-draft:s1:src/a.txt")).toBe('{"version":"v1","text":"x"}');
    expect(readDraft("s1", "src/a.txt")).toEqual({ version: "v1", text: "x" });
    expect(readDraft("s2", "src/a.txt")).toBeNull();
    storeDraft("s1", "src/a.txt", null);
    expect(readDraft("s1", "src/a.txt")).toBeNull();
    window.localStorage.setItem("edit-draft:s1:b", "{not json");
    expect(readDraft("s1", "b")).toBeNull();
  });
});
