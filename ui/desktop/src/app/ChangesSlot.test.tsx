import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";

import { statusFile, statusView } from "../git/fixtures";
import { makeModel } from "../stream/page/testModel";
import { ChangesSlot } from "./ChangesSlot";

const status = (files: { path: string; staged: string; unstaged: string }[]) =>
  statusView({ files: files.map(({ path, ...file }) => statusFile(path, file)) });

describe("the changes slot", () => {
  it("lists the checkout's changed files with their status letters", () => {
    const model = makeModel({ nav: { workspace: "/work/app" }, checkout: { status: status([{ path: "a.ts", staged: ".", unstaged: "M" }, { path: "new.txt", staged: "?", unstaged: "?" }]) } });
    render(<ChangesSlot model={model} />);
    expect(screen.getByRole("heading").textContent).toBe("Changes");
    expect(screen.getByText("2 files")).toBeTruthy();
    expect(screen.getAllByRole("treeitem").map((item) => item.textContent)).toEqual(["Ma.ts", "Anew.txt"]);
  });

  it("says so when nothing changed", () => {
    render(<ChangesSlot model={makeModel({ nav: { workspace: "/work/app" }, checkout: { status: status([]) } })} />);
    expect(screen.getByText("Nothing uncommitted.")).toBeTruthy();
    expect(screen.getByText("clean")).toBeTruthy();
  });
});
