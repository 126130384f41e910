import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { Backend } from "../model/app";
import { Groups, type GroupCalls } from "./Groups";
import type { TeamQuery } from "./PeoplePicker";
import { FIND_WAIT_MS, TeamTab } from "./TeamTab";
import { relativeTime, type AccountView } from "./texts";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const account = (id: string, name: string, fields: Partial<AccountView> = {}): AccountView => ({
  id,
  name,
  handle: id,
  email: id + "@team.example",
  admin: false,
  disabled: false,
  ...fields,
});
const ADA = account("ada", "Ada", { admin: true });
const BO = account("bo", "Bo");
const settle = () => act(async () => undefined);
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

describe("Groups", () => {
  function open(admin: boolean, groups: unknown[], more: Partial<GroupCalls> = {}) {
    const calls: GroupCalls = {
      findGroups: vi.fn(async () => groups),
      findPeople: vi.fn(async (query: TeamQuery) => ({ accounts: [ADA, BO].filter((a) => !query.ids || query.ids.includes(a.id)), total: 2 })),
      createGroup: vi.fn(async () => null),
      changeGroup: vi.fn(async () => null),
      deleteGroup: vi.fn(async () => undefined),
      ...more,
    };
    render(<Groups calls={calls} admin={admin} />);
    return calls;
  }

  it.each([
    ["a member, no groups", false, [], null],
    ["an administrator, no groups", true, [], "Choosing a group as reviewers adds everyone in it. There are none yet."],
    ["a member, one group", false, [{ id: "g", name: "core", description: "", members: ["bo"] }], "Choosing a group as reviewers adds everyone in it. "],
  ])("for %s", async (_, admin, groups, text) => {
    open(admin, groups);
    await settle();
    expect(screen.queryByRole("heading", { name: "Groups" }) === null ? null : document.querySelector(".team-groups p")!.textContent).toBe(text);
    expect(screen.queryByRole("button", { name: "New group…" }) !== null).toBe(admin);
  });

  it("reads a group's row, and offers no editing to a member", async () => {
    open(false, [{ id: "g", name: "core", description: "The core team", members: ["bo", "cy"] }]);
    await settle();
    expect(screen.getByRole("listitem").textContent).toBe("@core The core team · 2 people");
    expect(screen.queryByRole("button", { name: "Edit" })).toBeNull();
  });

  it("asks before deleting; Keep sends nothing, and a failed delete keeps the question", async () => {
    const deleteGroup = vi.fn(async () => Promise.reject(new Error("Error: the group is in use")));
    open(true, [{ id: "g", name: "core", description: "", members: [] }], { deleteGroup });
    await settle();
    fireEvent.click(button("Delete"));
    expect(screen.getByText(/Delete @core\? The streams it was chosen for keep their reviewers; only the group goes\./)).toBeTruthy();
    fireEvent.click(button("Keep"));
    expect(deleteGroup).not.toHaveBeenCalled();
    fireEvent.click(button("Delete"));
    await act(async () => fireEvent.click(button("Delete @core")));
    expect([deleteGroup.mock.calls, screen.getByRole("alert").textContent, button("Delete @core")]).toEqual([[["g"]], "the group is in use", expect.anything()]);
  });

  it("makes a group with the name as typed, keeping the submit disabled for a blank name", async () => {
    const calls = open(true, []);
    await settle();
    fireEvent.click(button("New group…"));
    const name = screen.getByPlaceholderText("studio-core");
    fireEvent.change(name, { target: { value: "   " } });
    expect(button("Create group").disabled).toBe(true);
    fireEvent.change(name, { target: { value: " core " } });
    await settle();
    fireEvent.click(within(screen.getByRole("list", { name: "People" })).getAllByRole("checkbox")[1]!);
    await act(async () => fireEvent.click(button("Create group")));
    expect(calls.createGroup).toHaveBeenCalledWith({ name: " core ", description: "", members: ["bo"] });
    expect([screen.queryByPlaceholderText("studio-core"), (calls.findGroups as ReturnType<typeof vi.fn>).mock.calls.length]).toEqual([null, 2]);
  });

  it("keeps a member the server no longer knows, and sends it again on save", async () => {
    const calls = open(true, [{ id: "g", name: "core", description: "d", members: ["gone", "bo"] }]);
    await settle();
    fireEvent.click(button("Edit"));
    await settle();
    expect(within(screen.getByRole("list", { name: "Chosen" })).getAllByRole("listitem").map((li) => li.textContent)).toEqual([
      "Someone no longer on the team",
      "Bo bo",
    ]);
    await act(async () => fireEvent.click(button("Save group")));
    expect(calls.changeGroup).toHaveBeenCalledWith("g", { name: "core", description: "d", members: ["gone", "bo"] });
  });
});

describe("TeamTab, a member's view", () => {
  const people = (n: number) => Array.from({ length: n }, (_, at) => account("p" + at, "Person " + at));
  function open(all: AccountView[], admins: AccountView[] = [ADA]) {
    const findPeople = vi.fn(async (query: TeamQuery) => {
      if (query.admins) return { accounts: admins.slice(0, query.limit), total: admins.length };
      const words = (query.query ?? "").toLowerCase();
      const found = all.filter((a) => a.name.toLowerCase().includes(words));
      return { accounts: found.slice(0, query.limit), total: found.length };
    });
    const backend = { kind: "desktop", subscribe: vi.fn(), findPeople, findGroups: vi.fn(async () => []) } as unknown as Backend;
    render(<TeamTab me={BO} server="http://s" backend={backend} />);
    return findPeople;
  }

  it("names the administrators, counts the team and tags the user and the admins", async () => {
    open([ADA, BO], [ADA, account("cy", "Cy", { admin: true })]);
    await settle();
    expect(screen.getByText(/invite people and manage the team\./).textContent).toBe(
      "Ada and Cy invite people and manage the team. Forgot your password? Ask them for a reset link.",
    );
    expect(screen.getByText("2 people on the team")).toBeTruthy();
    expect(screen.getAllByRole("listitem").map((li) => [...li.querySelectorAll(".tag")].map((t) => t.textContent))).toEqual([["admin"], ["you"]]);
  });

  it("shows 50 at first and 50 more or what is left; typing starts over at 50", async () => {
    vi.useFakeTimers();
    const findPeople = open(people(120));
    await act(async () => undefined);
    expect(screen.getAllByRole("listitem")).toHaveLength(50);
    await act(async () => fireEvent.click(button("Show 50 more")));
    await act(async () => fireEvent.click(button("Show 20 more")));
    expect(screen.getAllByRole("listitem")).toHaveLength(120);
    fireEvent.change(screen.getByLabelText("Find someone by name, handle or email"), { target: { value: "Person 1" } });
    await act(async () => vi.advanceTimersByTime(FIND_WAIT_MS));
    expect(findPeople).toHaveBeenLastCalledWith({ query: "Person 1", limit: 50 });
    expect(screen.getByText("31 people match")).toBeTruthy();
  });
});

describe("TeamTab, an administrator's view", () => {
  const NOW = Date.now();
  const members = [
    { account: ADA, lastSeenMs: NOW, devices: 2 },
    { account: BO, lastSeenMs: NOW - 3 * 3_600_000, devices: 1 },
    { account: account("cy", "Cy"), lastSeenMs: null, devices: 0 },
    { account: account("di", "Di", { disabled: true }), lastSeenMs: NOW, devices: 0 },
  ];
  function open(more: Record<string, unknown> = {}, page: unknown = { members, total: 60, counts: { active: 3, admins: 1, away: 1, deactivated: 1, all: 4 } }) {
    const backend = {
      kind: "desktop",
      subscribe: vi.fn(),
      findPeople: vi.fn(async () => ({ accounts: [], total: 0 })),
      findGroups: vi.fn(async () => []),
      members: vi.fn(async () => page),
      invites: vi.fn(async () => [{ id: "i1", kind: "reset", note: "Bo", expiresMs: NOW }]),
      inviteCode: vi.fn(async () => ({ code: null })),
      createInvite: vi.fn(async (note: string) => ({ token: "tok", invite: { id: "i2", kind: "invite", note, expiresMs: NOW } })),
      changeMember: vi.fn(async () => null),
      deactivateMembers: vi.fn(async () => 2),
      resetLink: vi.fn(async () => ({ token: "rt", invite: { id: "i3", kind: "reset", note: "cy", expiresMs: NOW } })),
      changeInviteCode: vi.fn(async () => ({ code: "C0DE" })),
      withdrawInvite: vi.fn(),
      ...more,
    };
    render(<TeamTab me={ADA} server="http://team.local:8740/" backend={backend as unknown as Backend} />);
    return backend;
  }
  const rowOf = (name: string) => screen.getByText(name, { selector: "b" }).closest("li")!;

  it("lists each member with what applies to them", async () => {
    open();
    await settle();
    expect(rowOf("Ada").querySelector("input")).toBeNull();
    expect(rowOf("Ada").querySelectorAll("button")).toHaveLength(0);
    expect(rowOf("Bo").textContent).toContain("bo@team.example · last seen " + relativeTime(NOW - 3 * 3_600_000) + " · 1 device");
    expect(rowOf("Cy").textContent).toContain("last seen never · 0 devices");
    expect([rowOf("Di").className, [...rowOf("Di").querySelectorAll("button")].map((b) => b.textContent), rowOf("Di").textContent!.includes("device")]).toEqual([
      "dimmed",
      ["Reactivate"],
      false,
    ]);
    expect(screen.getByText("1 person has not been seen for 90 days or more.", { exact: false })).toBeTruthy();
    expect(button("Show 50 more of 60")).toBeTruthy();
    expect(screen.getByRole("group", { name: "Filter" }).textContent).toBe("Active3Admins1Away1Deactivated1Everyone4");
    expect(screen.getByText("Password reset for Bo")).toBeTruthy();
  });

  it.each([
    [0, "They are "],
    [1, "Their 1 device is "],
  ])("asks before deactivating a member with %i devices, and deactivates on confirming", async (devices, words) => {
    const backend = open({}, { members: [members[0], { account: BO, lastSeenMs: NOW, devices }], total: 2 });
    await settle();
    fireEvent.click(within(rowOf("Bo")).getByRole("button", { name: "Deactivate" }));
    expect(rowOf("Bo").textContent).toContain("Deactivate Bo? " + words + "signed out");
    await act(async () => fireEvent.click(button("Deactivate Bo")));
    expect(backend.changeMember).toHaveBeenCalledWith("bo", { disabled: true });
    // Each action reads the people and the links again.
    expect([backend.members.mock.calls.length, backend.invites.mock.calls.length]).toEqual([2, 2]);
  });

  it("chooses every choosable member shown, empties the choice when the filter changes, and deactivates the chosen", async () => {
    const backend = open();
    await settle();
    fireEvent.click(button("Choose all 2 shown"));
    expect(screen.getByText("2 chosen", { exact: false })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /^Admins/ }));
    await settle();
    expect(screen.queryByText("2 chosen", { exact: false })).toBeNull();
    fireEvent.click(button("Choose all 2 shown"));
    fireEvent.click(button("Deactivate…"));
    expect(screen.getByText(/^Deactivate 2 people\? Their devices are signed out/)).toBeTruthy();
    await act(async () => fireEvent.click(button("Deactivate 2 people")));
    expect(backend.deactivateMembers).toHaveBeenCalledWith(["bo", "cy"]);
    expect(backend.members).toHaveBeenLastCalledWith({ query: "", filter: "admins", sort: "name", limit: 50 });
  });

  it("asks 200 ms after the typing rests, with the words trimmed, and at once when the field is cleared", async () => {
    vi.useFakeTimers();
    const backend = open();
    await act(async () => undefined);
    const field = screen.getByLabelText("Find someone by name, handle or email");
    fireEvent.change(field, { target: { value: " bo" } });
    fireEvent.change(field, { target: { value: " bo " } });
    await act(async () => vi.advanceTimersByTime(FIND_WAIT_MS - 1));
    expect(backend.members).toHaveBeenCalledTimes(1);
    await act(async () => vi.advanceTimersByTime(1));
    expect(backend.members.mock.calls).toEqual([
      [{ query: "", filter: "active", sort: "name", limit: 50 }],
      [{ query: "bo", filter: "active", sort: "name", limit: 50 }],
    ]);
    fireEvent.change(field, { target: { value: "" } });
    await act(async () => undefined);
    expect(backend.members).toHaveBeenCalledTimes(3);
  });

  it("offers no bulk choice when only one member can be chosen", async () => {
    open({}, { members: [members[0], members[1], members[3]], total: 3 });
    await settle();
    expect(screen.queryByRole("button", { name: /Choose all/ })).toBeNull();
  });

  it("creates an invitation link with one / before its query, and empties the note", async () => {
    const backend = open();
    await settle();
    const note = screen.getByPlaceholderText("Who is it for? (for your own list)") as HTMLInputElement;
    fireEvent.change(note, { target: { value: " The teammate " } });
    await act(async () => fireEvent.click(button("Create invitation link")));
    expect(backend.createInvite).toHaveBeenCalledWith("The teammate");
    expect([(screen.getByLabelText("The link") as HTMLInputElement).value, note.value]).toEqual(["http://team.local:8740/?invite=tok", ""]);
    expect(screen.getByText(/^An invitation for The teammate\. It works once, until /)).toBeTruthy();
  });

  it("reads the team code as turned off with a disabled button until it has been read", async () => {
    let read!: (code: unknown) => void;
    const backend = open({ inviteCode: vi.fn(() => new Promise((resolve) => (read = resolve))) });
    await settle();
    expect([screen.getByText("Turned off: only invitation links let people in."), button("Turn on with a new code").disabled]).toEqual([expect.anything(), true]);
    await act(async () => read({ code: null }));
    expect(button("Turn on with a new code").disabled).toBe(false);
    await act(async () => fireEvent.click(button("Turn on with a new code")));
    expect(backend.changeInviteCode).toHaveBeenCalledWith("rotate");
  });

  it("shows the server's words for a refused action, and keeps the rows of the last list", async () => {
    open({ changeMember: vi.fn(async () => Promise.reject(new Error("only an admin may do that"))) });
    await settle();
    await act(async () => fireEvent.click(within(rowOf("Bo")).getByRole("button", { name: "Make admin" })));
    expect([screen.getByRole("alert").textContent, rowOf("Bo")]).toEqual(["only an admin may do that", expect.anything()]);
  });

  it.each([
    ["searching", "zed", "active", "No one here matches “zed”."],
    ["the away filter", "", "away", "Everyone active was seen in the last 90 days."],
    ["any other filter", "", "active", "No one here."],
  ])("with nobody to list while %s says so", async (_, words, filter, text) => {
    vi.useFakeTimers();
    open({}, { members: [], total: 0 });
    if (filter === "away") fireEvent.click(screen.getByRole("button", { name: /^Away/ }));
    if (words) fireEvent.change(screen.getByLabelText("Find someone by name, handle or email"), { target: { value: words } });
    await act(async () => vi.advanceTimersByTime(FIND_WAIT_MS));
    expect(screen.getByText(text)).toBeTruthy();
  });
});
