import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { relativeTime } from "./texts";
import { YouTab, type YouCalls } from "./YouTab";

afterEach(cleanup);

const bo = { id: "b1", email: "bo@team.example", handle: "bo", name: "Bo", admin: false, disabled: false };
const NOW = Date.now();
const devices = [
  { device: "d1", label: "laptop", current: true, signedInMs: NOW - 86_400_000 * 3, lastUsedMs: NOW },
  { device: "d2", label: null, current: false, signedInMs: NOW - 3_600_000, lastUsedMs: null },
];

function open(calls: YouCalls, queueHelp?: { on: boolean; change(on: boolean): void }) {
  const setAccount = vi.fn();
  render(<YouTab account={bo} calls={calls} setAccount={setAccount} queueHelp={queueHelp} />);
  return setAccount;
}

const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

describe("YouTab", () => {
  it("shows only the sections whose requests the program carries", () => {
    open({});
    expect(screen.queryByRole("heading")).toBeNull();
    cleanup();
    open({ changePassword: vi.fn(), myDevices: vi.fn(async () => []) });
    expect(screen.getAllByRole("heading").map((h) => h.textContent)).toEqual(["Password", "Signed-in devices"]);
  });

  it.each([
    ["only the e-mail", { Email: " bo@new.example " }, { email: "bo@new.example" }],
    ["only the name", { Name: "Bo Berg" }, { name: "Bo Berg" }],
    ["both", { Name: "Bo Berg", Email: "b@x" }, { name: "Bo Berg", email: "b@x" }],
  ])("saves %s, trimmed, and takes the answer as the account", async (_, typed, body) => {
    const answer = { ...bo, ...body };
    const changeProfile = vi.fn(async () => answer);
    const setAccount = open({ changeProfile });
    expect(button("Save").disabled).toBe(true);
    for (const [label, value] of Object.entries(typed)) fireEvent.change(field(label), { target: { value } });
    await act(async () => fireEvent.click(button("Save")));
    expect(changeProfile).toHaveBeenCalledWith(body);
    expect(setAccount).toHaveBeenCalledWith(answer);
    expect(screen.getByText("Saved.")).toBeTruthy();
    expect(screen.getByText("Your handle bo marks your events in every stream, so it stays as it is.")).toBeTruthy();
  });

  it("keeps Save disabled for blanks around the same name", () => {
    open({ changeProfile: vi.fn() });
    fireEvent.change(field("Name"), { target: { value: "  Bo " } });
    expect(button("Save").disabled).toBe(true);
  });

  it.each([
    [2, true, "Password changed; 2 other devices signed out."],
    [1, true, "Password changed; 1 other device signed out."],
    [0, false, "Password changed."],
    [-1, true, "Password changed."],
    [1.5, true, "Password changed."],
    [null, true, "Password changed."],
  ])("a change answered %s (others %s) reads %s, empties the fields and reads the devices again", async (answer, others, text) => {
    const changePassword = vi.fn(async () => answer);
    const myDevices = vi.fn(async () => devices);
    open({ changePassword, myDevices });
    await waitFor(() => expect(myDevices).toHaveBeenCalledTimes(1));
    fireEvent.change(field("Current password"), { target: { value: "old pw" } });
    fireEvent.change(field("New password (at least 8 characters)"), { target: { value: "1234567" } });
    expect(button("Change password").disabled).toBe(true);
    fireEvent.change(field("New password (at least 8 characters)"), { target: { value: " 2345678" } });
    if (!others) fireEvent.click(screen.getByRole("checkbox", { name: "Sign out my other devices" }));
    await act(async () => fireEvent.click(button("Change password")));
    expect(changePassword).toHaveBeenCalledWith("old pw", " 2345678", others);
    expect([screen.getByText(text), field("Current password").value, field("New password (at least 8 characters)").value]).toEqual([
      expect.anything(),
      "",
      "",
    ]);
    expect(myDevices).toHaveBeenCalledTimes(2);
  });

  it("shows a refused change in the error colour and keeps what was typed", async () => {
    open({ changePassword: vi.fn(async () => Promise.reject(new Error("Error: 403 Forbidden: wrong password"))) });
    fireEvent.change(field("Current password"), { target: { value: "bad" } });
    fireEvent.change(field("New password (at least 8 characters)"), { target: { value: "new password" } });
    await act(async () => fireEvent.click(button("Change password")));
    expect(screen.getByText("403 Forbidden: wrong password").className).toBe("error-text");
    expect(field("Current password").value).toBe("bad");
  });

  it("lists the devices, tags this one, and signs another out, reading the list again whatever happened", async () => {
    const myDevices = vi.fn(async () => devices);
    const signOutDevice = vi.fn(async () => Promise.reject(new Error("no such device")));
    open({ myDevices, signOutDevice });
    expect(screen.getByText("Looking…")).toBeTruthy();
    await screen.findByText("laptop");
    const rows = screen.getAllByRole("listitem");
    expect(rows.map((row) => row.querySelector(".tag")?.textContent ?? null)).toEqual(["this device", null]);
    expect(rows[1]!.textContent).toContain("A device");
    expect(rows[1]!.textContent).toContain("Last used " + relativeTime(devices[1]!.signedInMs) + " · signed in ");
    expect(screen.getAllByRole("button", { name: "Sign out" })).toHaveLength(1);
    await act(async () => fireEvent.click(button("Sign out")));
    expect(signOutDevice).toHaveBeenCalledWith("d2");
    // The read after it succeeded, so the failure's text is gone again.
    expect([myDevices.mock.calls.length, screen.queryByText("no such device")]).toEqual([2, null]);
  });

  it.each([true, false])("shows this computer's queue help as %s and asks for the other choice", (on) => {
    const change = vi.fn();
    open({}, { on, change });
    expect(screen.getByRole("heading").textContent).toBe("This computer");
    expect(screen.getByText(/^While Quorvell is open here, this computer builds, checks and lands the queued streams you review/)).toBeTruthy();
    const box = screen.getByRole("checkbox", { name: "Help move the merge queue while authors are away" }) as HTMLInputElement;
    expect(box.checked).toBe(on);
    fireEvent.click(box);
    expect(change).toHaveBeenCalledWith(!on);
  });

  it("keeps every other action of the tab disabled while one runs", async () => {
    let settle!: () => void;
    const changeProfile = vi.fn(() => new Promise<unknown>((resolve) => (settle = () => resolve(bo))));
    open({ changeProfile, changePassword: vi.fn(), myDevices: vi.fn(async () => devices), signOutDevice: vi.fn() });
    await screen.findByText("laptop");
    fireEvent.change(field("Name"), { target: { value: "Bo B" } });
    fireEvent.change(field("Current password"), { target: { value: "a" } });
    fireEvent.change(field("New password (at least 8 characters)"), { target: { value: "abcdefgh" } });
    fireEvent.click(button("Save"));
    expect([button("Saving…").disabled, button("Change password").disabled, button("Sign out").disabled]).toEqual([true, true, true]);
    await act(async () => settle());
    expect([button("Change password").disabled, button("Sign out").disabled]).toEqual([false, false]);
  });
});
