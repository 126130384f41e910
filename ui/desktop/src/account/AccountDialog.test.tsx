import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { makeModel } from "../stream/page/testModel";
import type { AppModel } from "../model/app";
import { AccountDialog, type AccountTab } from "./AccountDialog";

afterEach(() => {
  cleanup();
  window.localStorage.clear();
});

const ADA = { id: "a1", handle: "ada", email: "ada@team.example", name: "Ada Lovelace", admin: true, disabled: false };
const signing = () => ({ signIn: vi.fn(async () => true), signUp: vi.fn(async () => true), signOut: vi.fn(async () => true) });
const installer = { name: "q.deb", size: 1, platform: "Linux" };
const noPeople = async () => ({ accounts: [], total: 0 });
const noGroups = async () => [];

function open(layers: Parameters<typeof makeModel>[0] = {}, first: AccountTab = "you"): AppModel {
  const model = makeModel({ ...layers, account: { ...signing(), ...layers.account } });
  render(<AccountDialog model={model} first={first} />);
  return model;
}
const tabs = () => [...(screen.queryByRole("group", { name: "Account" })?.querySelectorAll("button") ?? [])].map((b) => b.textContent);
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

describe("AccountDialog", () => {
  it("signed out shows the sign-in form with the last address, and the editors section once the relay was asked", () => {
    window.localStorage.setItem("server", "http://team.local:8740");
    open({ updates: { relay: undefined } });
    expect((screen.getByLabelText("Server address") as HTMLInputElement).value).toBe("http://team.local:8740");
    expect(screen.getByRole("dialog", { name: "Team server account" })).toBeTruthy();
    expect(screen.queryByText("Using the agent in another editor?")).toBeNull();
    cleanup();
    open({ updates: { relay: null } });
    expect(screen.getByText("Using the agent in another editor?")).toBeTruthy();
  });

  it.each([
    ["online", { state: "online", server: "http://s:8740", streams: 2 }, "ada · ada@team.example · admin · syncing with http://s:8740"],
    ["offline", { state: "offline", server: "http://s:8740", error: "x" }, "ada · ada@team.example · admin · cannot reach http://s:8740; work goes on here and syncs when it is back"],
    ["local", { state: "local" }, "ada · ada@team.example · admin · not syncing"],
  ])("signed in and %s shows the status line under the account's name", (_, sync, line) => {
    open({ account: { account: ADA, sync } });
    expect(screen.getByRole("dialog", { name: "Ada Lovelace" })).toBeTruthy();
    expect(document.querySelector(".account-status")!.textContent).toBe(line);
  });

  it.each([
    ["the program's account calls alone", {}, {}, []],
    ["a team to list", { findPeople: noPeople, findGroups: noGroups }, {}, []],
    ["a team to list and devices", { findPeople: noPeople, findGroups: noGroups, myDevices: vi.fn(async () => []) }, {}, ["You", "Team"]],
    ["installers but no download", {}, { downloads: { version: "0.2.0", files: [installer] } }, []],
    ["installers to download", { downloadInstaller: vi.fn(), changePassword: vi.fn() }, { downloads: { version: "0.2.0", files: [installer] } }, ["You", "Desktop app"]],
    ["no installers to download", { downloadInstaller: vi.fn() }, { downloads: { version: "0.2.0", files: [] } }, []],
    ["the relay asked, not found", { changeProfile: vi.fn() }, { relay: null }, ["You", "Other editors"]],
    ["the relay asked and nothing of the own account", {}, { relay: null }, []],
  ])("with %s offers the tabs %s", (_, backend, updates, shown) => {
    open({ account: { account: ADA }, backend, updates: { relay: undefined, ...updates } });
    expect(tabs()).toEqual(shown);
  });

  it("opens on the tab the frame asks for when it is offered", () => {
    open({ account: { account: ADA }, backend: { downloadInstaller: vi.fn(), changePassword: vi.fn() }, updates: { downloads: { version: "0.2.0", files: [installer] } } }, "app");
    expect(screen.getByRole("button", { name: "Desktop app" }).getAttribute("aria-current")).toBe("true");
    expect(screen.getByText("q.deb")).toBeTruthy();
  });

  it("after the server signed this computer out warns, and Sign in again leads to the form and Cancel back", () => {
    open({ account: { account: ADA, sync: { state: "signedOut", server: "http://s", error: "token revoked" } } });
    expect(screen.getByRole("alert").textContent).toContain("The team server no longer takes this computer's sign-in (token revoked): the password was changed");
    fireEvent.click(button("Sign in again"));
    expect(screen.getByRole("dialog", { name: "Team server account" })).toBeTruthy();
    fireEvent.click(button("Cancel"));
    expect(screen.getByRole("dialog", { name: "Ada Lovelace" })).toBeTruthy();
  });

  it("closes after signing out only when that worked", async () => {
    const signOut = vi.fn(async () => false);
    const model = open({ account: { account: ADA, signOut } });
    await act(async () => fireEvent.click(button("Sign out of this computer")));
    expect(model.dialogs.closeAccount).not.toHaveBeenCalled();
    signOut.mockResolvedValueOnce(true);
    await act(async () => fireEvent.click(button("Sign out of this computer")));
    expect(model.dialogs.closeAccount).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["the last address while local", { state: "local" }, "http://typed:8740/?invite=tok"],
    ["the status's server otherwise", { state: "online", server: "http://synced:8740", streams: 0 }, "http://synced:8740/?invite=tok"],
  ])("gives the Team tab %s for its links", async (_, sync, address) => {
    window.localStorage.setItem("server", "http://typed:8740/");
    const backend = {
      findPeople: vi.fn(async () => ({ accounts: [], total: 0 })),
      findGroups: vi.fn(async () => []),
      members: vi.fn(async () => ({ members: [], total: 0 })),
      invites: vi.fn(async () => []),
      inviteCode: vi.fn(async () => ({ code: null })),
      createInvite: vi.fn(async () => ({ token: "tok", invite: { id: "i", kind: "invite", note: "", expiresMs: 0 } })),
      myDevices: vi.fn(async () => []),
    };
    open({ account: { account: ADA, sync }, backend });
    fireEvent.click(screen.getByRole("button", { name: "Team" }));
    await act(async () => fireEvent.click(button("Create invitation link")));
    expect((screen.getByLabelText("The link") as HTMLInputElement).value).toBe(address);
  });

  it.each([
    ["known and switchable", true, { setQueueHelp: vi.fn() }, ["You", "Other editors"]],
    ["unknown", null, { setQueueHelp: vi.fn() }, []],
    ["known but not switchable", false, {}, []],
  ])("offers the You tab for the queue help alone when it is %s", (_, queueHelp, backend, shown) => {
    open({ account: { account: ADA }, backend, dialogs: { queueHelp }, updates: { relay: null } });
    expect(tabs()).toEqual(shown);
    expect(screen.queryByRole("heading", { name: "This computer" }) !== null).toBe(shown.length > 0);
  });

  it("switches the queue help through the error guard and keeps the choice only when the program took it", async () => {
    const setQueueHelp = vi.fn(async () => null);
    const model = open({ account: { account: ADA }, backend: { setQueueHelp }, dialogs: { queueHelp: true } });
    const box = () => screen.getByRole("checkbox", { name: "Help move the merge queue while authors are away" }) as HTMLInputElement;
    await act(async () => fireEvent.click(box()));
    expect(setQueueHelp).toHaveBeenCalledWith(false);
    expect(model.errors.guard).toHaveBeenCalledTimes(1);
    expect(model.dialogs.setQueueHelp).toHaveBeenCalledWith(false);

    setQueueHelp.mockRejectedValueOnce(new Error("database or disk is full"));
    await act(async () => fireEvent.click(box()));
    expect(model.dialogs.setQueueHelp).toHaveBeenCalledTimes(1);
    expect(box().checked).toBe(true);
  });
});
