import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { groupOffer, PeoplePicker, SEARCH_WAIT_MS, type Group, type Person, type TeamQuery } from "./PeoplePicker";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const person = (id: string, name: string): Person => ({ id, name, handle: id, email: id + "@team.example" });
const ME = person("me", "Ada");

// A team server's account finder over a fixed list of people.
function team(people: Person[]) {
  return vi.fn(async (query: TeamQuery) => {
    if (query.ids) return { accounts: people.filter((p) => query.ids!.includes(p.id)), total: query.ids.length };
    const words = (query.query ?? "").toLowerCase();
    const matching = people.filter((p) => p.name.toLowerCase().includes(words) || p.handle.includes(words));
    return { accounts: matching.slice(0, query.limit), total: matching.length };
  });
}

function Picker(props: { people: Person[]; groups?: Group[]; chosen?: string[]; suggested?: string[]; onSubmit?: () => void }) {
  const [chosen, setChosen] = useState(props.chosen ?? []);
  const findGroups = props.groups ? vi.fn(async () => props.groups) : undefined;
  return (
    <form onSubmit={props.onSubmit}>
      <PeoplePicker findPeople={team(props.people)} findGroups={findGroups} chosen={chosen} onChange={setChosen} excluded={["me"]} suggested={props.suggested} />
      <output aria-label="chosen ids">{chosen.join(",")}</output>
    </form>
  );
}

const settle = () => act(async () => undefined);
const listed = (label: string) =>
  within(screen.getByRole("list", { name: label }))
    .getAllByRole("listitem")
    .map((row) => row.textContent);
const field = () => screen.getByLabelText("Find someone by name, handle or email") as HTMLInputElement;
const chosenIds = () => screen.getByLabelText("chosen ids").textContent;

const many = [ME, ...Array.from({ length: 12 }, (_, at) => person("p" + at, "Person " + at))];

describe("groupOffer", () => {
  const core: Group = { id: "g", name: "core", description: "", members: ["a", "b", "c"] };
  it.each([
    ["none chosen", [], [], 3, "Add all 3"],
    ["one of three chosen", ["a"], [], 3, "Add the other 2"],
    ["all chosen", ["a", "b", "c"], [], 3, null],
    ["this account in it", [], ["a"], 2, "Add all 2"],
    ["the rest chosen beside this account", ["b", "c"], ["a"], 2, null],
  ])("with %s", (_, chosen, excluded, counted, link) => {
    const offer = groupOffer(core, chosen, excluded);
    expect([offer.counted, offer.link]).toEqual([counted, link]);
  });
});

describe("PeoplePicker", () => {
  it("lists at most 8 people and 3 groups, never this account, and tells how many more there are", async () => {
    const groups = ["a", "b", "c", "d"].map((name) => ({ id: name, name, description: name === "a" ? "the first" : "", members: ["me", "p0"] }));
    render(<Picker people={many} groups={groups} />);
    await settle();
    const people = listed("People");
    expect([people.length, people.some((row) => row!.includes("Ada"))]).toEqual([8, false]);
    expect(listed("Groups")).toEqual(["@a the first · 1 person Add all 1", "@b 1 person Add all 1", "@c 1 person Add all 1"]);
    // 13 on the team, this account and the 8 shown aside.
    expect(screen.getByText("4 more on the team; type a name to find them.")).toBeTruthy();
  });

  it("waits for the typing to rest before it searches, and narrows the list to what matches", async () => {
    vi.useFakeTimers();
    const findPeople = team(many);
    render(<PeoplePicker findPeople={findPeople} chosen={[]} onChange={vi.fn()} excluded={["me"]} />);
    await act(async () => undefined);
    const asked = findPeople.mock.calls.length;
    fireEvent.change(field(), { target: { value: "Person 1" } });
    fireEvent.change(field(), { target: { value: "Person 1 " } });
    await act(async () => vi.advanceTimersByTime(SEARCH_WAIT_MS - 1));
    expect(findPeople.mock.calls.length).toBe(asked);
    await act(async () => vi.advanceTimersByTime(1));
    expect(findPeople.mock.calls.slice(asked)).toEqual([[{ query: "Person 1", limit: 9 }]]);
    expect(listed("Found")).toHaveLength(3);
  });

  it.each([
    ["a text nobody matches", many, "zed", "No one on the team matches “zed”."],
    ["a team of this account alone", [ME], "", "No one else has an account on the team server yet."],
  ])("with %s says so", async (_, people, text, note) => {
    vi.useFakeTimers();
    render(<Picker people={people} />);
    if (text) fireEvent.change(field(), { target: { value: text } });
    await act(async () => vi.advanceTimersByTime(SEARCH_WAIT_MS));
    expect(screen.getByText(note)).toBeTruthy();
  });

  it("says everyone is chosen once they are, and unchooses through the ticked box", async () => {
    render(<Picker people={[ME, person("bo", "Bo")]} chosen={["bo"]} />);
    await settle();
    expect([listed("Chosen"), screen.getByText("Everyone is chosen.")]).toEqual([["Bo bo"], expect.anything()]);
    fireEvent.click(within(screen.getByRole("list", { name: "Chosen" })).getByRole("checkbox"));
    await settle();
    expect([chosenIds(), listed("People")]).toEqual(["", ["Bo bo bo@team.example"]]);
  });

  it("shows a chosen account as looked up, then as no longer on the team once the lookup left it out", async () => {
    let answer!: (page: unknown) => void;
    const findPeople = vi.fn((query: TeamQuery) =>
      query.ids ? new Promise((resolve) => (answer = resolve)) : Promise.resolve({ accounts: [], total: 0 }),
    );
    render(<PeoplePicker findPeople={findPeople} chosen={["gone"]} onChange={vi.fn()} />);
    expect(listed("Chosen")).toEqual(["…"]);
    expect(findPeople).toHaveBeenCalledWith({ ids: ["gone"], limit: 1 });
    await act(async () => answer({ accounts: [], total: 0 }));
    expect(listed("Chosen")).toEqual(["Someone no longer on the team"]);
  });

  it("adds the rest of a group, and says all chosen after", async () => {
    const core = { id: "g", name: "core", description: "", members: ["me", "bo", "cy", "di"] };
    render(<Picker people={[ME, person("bo", "Bo"), person("cy", "Cy"), person("di", "Di")]} groups={[core]} chosen={["bo"]} />);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Add the other 2" }));
    await settle();
    expect([chosenIds(), listed("Groups")]).toEqual(["bo,cy,di", ["@core 3 people all chosen"]]);
  });

  it("chooses the one person listed on Enter and empties the field, and Enter never submits", async () => {
    vi.useFakeTimers();
    const onSubmit = vi.fn();
    render(<Picker people={[ME, person("bo", "Bo"), person("cy", "Cy"), person("di", "Di")]} onSubmit={onSubmit} />);
    fireEvent.change(field(), { target: { value: "bo" } });
    await act(async () => vi.advanceTimersByTime(SEARCH_WAIT_MS));
    fireEvent.keyDown(field(), { key: "Enter" });
    expect([chosenIds(), field().value]).toEqual(["bo", ""]);
    await act(async () => vi.advanceTimersByTime(0));
    // With two listed, Enter chooses nobody.
    fireEvent.keyDown(field(), { key: "Enter" });
    expect([chosenIds(), onSubmit.mock.calls.length]).toEqual(["bo", 0]);
  });

  it("starts with the people worked with lately, without this account", async () => {
    render(<Picker people={[ME, person("bo", "Bo"), person("cy", "Cy"), person("di", "Di")]} suggested={["di", "me"]} />);
    await settle();
    expect([screen.getByText("Worked with you lately"), listed("People")[0]]).toEqual([expect.anything(), "Di di di@team.example"]);
    expect(listed("People")).toHaveLength(3);
  });

  it("shows a failed search without its Error: prefix", async () => {
    const findPeople = vi.fn(async () => Promise.reject(new Error("Error: the team server is not set up")));
    render(<PeoplePicker findPeople={findPeople} chosen={[]} onChange={vi.fn()} />);
    await settle();
    expect(screen.getByText("the team server is not set up")).toBeTruthy();
  });
});
