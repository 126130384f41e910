import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { StatusView } from "../git/types";
import { makeModel } from "../stream/page/testModel";
import { CheckoutArchitecture } from "./CheckoutArchitecture";
import { module, view } from "./fixtures";
import { architectureLoads } from "./loads";

afterEach(cleanup);

let folders = 0;
const status = (workspace: string, head: string | null) => ({ workspace, head }) as StatusView;

function mount(head: string | null, more: { statusFor?: string; backend?: Record<string, unknown> } = {}) {
  const workspace = "/work/arch" + ++folders;
  const checkoutArchitecture = vi.fn(async () => view(head === null ? [] : [module("cargo:crates/core", { name: "core" })]));
  const model = makeModel({
    nav: { workspace },
    checkout: { status: status(more.statusFor ?? workspace, head) },
    backend: { checkoutArchitecture, ...more.backend },
  });
  render(<CheckoutArchitecture model={model} />);
  return { workspace, checkoutArchitecture };
}

describe("the checkout's Architecture tab", () => {
  it("waits for the checkout's status of this workspace before reading", () => {
    const { checkoutArchitecture } = mount("abc", { statusFor: "/work/other" });
    expect(screen.getByText("Reading the checkout…")).toBeTruthy();
    expect(checkoutArchitecture).not.toHaveBeenCalled();
  });

  it.each<[string, string | null, string]>([
    ["a head commit", "0123abc", ":architecture:head:0123abc"],
    ["no commit yet", null, ":architecture:head:none"],
  ])("reads the head under its key with %s", async (_, head, suffix) => {
    const { workspace, checkoutArchitecture } = mount(head);
    if (head === null) await screen.findByText("This repository has no commits yet: there is nothing to draw.");
    else await screen.findByRole("button", { name: "core" });
    expect(checkoutArchitecture).toHaveBeenCalledWith(workspace);
    expect(architectureLoads.reading(workspace + suffix)?.state).toBe("ready");
    // A head has no ends to choose between.
    expect(screen.queryByRole("group", { name: "Which end" })).toBeNull();
  });

  it("opens the Languages dialog from “Languages…”, with no packs when the backend offers none", async () => {
    const languages = vi.fn(async () => [{ name: "Rust", modules: 1, tools: [], sources: ["rs"], pack: null }]);
    const { workspace } = mount("abc", { backend: { languages } });
    fireEvent.click(await screen.findByRole("button", { name: "Languages…" }));
    expect((await screen.findByRole("region", { name: "Rust" })).textContent).toContain("Rust · 1 module here");
    expect(languages).toHaveBeenCalledWith(workspace);
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(screen.queryByRole("region", { name: "Rust" })).toBeNull();
  });

  it("offers no “Languages…” without the languages command", async () => {
    mount("abc");
    await screen.findByRole("button", { name: "core" });
    expect(screen.queryByRole("button", { name: "Languages…" })).toBeNull();
  });

  it("shows a failed reading's text and still offers “Languages…”", async () => {
    const workspace = "/work/broken" + ++folders;
    const model = makeModel({
      nav: { workspace },
      checkout: { status: status(workspace, "abc") },
      backend: { checkoutArchitecture: () => Promise.reject("git: not a git repository"), languages: async () => [] },
    });
    render(<CheckoutArchitecture model={model} />);
    expect((await screen.findByRole("alert")).textContent).toBe("git: not a git repository");
    expect(screen.getByRole("button", { name: "Languages…" })).toBeTruthy();
  });
});
