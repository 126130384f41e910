import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";

import { makeModel } from "../stream/page/testModel";
import { ChangesSlot } from "./ChangesSlot";

const status = (files: { path: string; staged: string; unstaged: string }[]) => ({
  branch: "main",
  upstream: null,
  ahead: 0,
  behind: 0,
  files: files.map((file) => ({ origPath: null, submodule: null, ...file })),
});

describe("the changes panel", () => {
  it("lists the checkout's changed files with git's marks, blank where a side is unchanged", () => {
    const model = makeModel({ checkout: { status: status([{ path: "src/a.ts", staged: ".", unstaged: "M" }, { path: "new.txt", staged: "?", unstaged: "?" }]) } });
    render(<ChangesSlot model={model} />);
    expect(screen.getByRole("heading").textContent).toBe("Changes (2)");
    expect(screen.getAllByRole("listitem").map((item) => item.textContent)).toEqual([" Msrc/a.ts", "??new.txt"]);
  });

  it("says so when nothing changed", () => {
    render(<ChangesSlot model={makeModel({ checkout: { status: status([]) } })} />);
    expect(screen.getByText("Nothing changed in the checkout.")).toBeTruthy();
  });
});
