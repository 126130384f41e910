import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { TeamQuery } from "../../account/PeoplePicker";
import type { RemoteStream } from "../../model/types";
import { ReviewersDialog, type ReviewersDialogProps } from "./ReviewersDialog";

afterEach(cleanup);

const people = [
  { id: "me", name: "Ada", handle: "ada", email: "ada@team.example" },
  { id: "bo", name: "Bo", handle: "bo", email: "bo@team.example" },
  { id: "cy", name: "Cy", handle: "cy", email: "cy@team.example" },
];
const findPeople = async (query: TeamQuery) => {
  const found = query.ids ? people.filter((p) => query.ids!.includes(p.id)) : people;
  return { accounts: found, total: found.length };
};
const record = (fields: Partial<RemoteStream> = {}): RemoteStream => ({
  id: "s1",
  owner: "me",
  project: null,
  title: "Fix the parser",
  review: null,
  landed: false,
  hidden: false,
  visibility: "invited",
  members: ["bo"],
  updatedMs: 1,
  ...fields,
});

function open(props: Partial<ReviewersDialogProps> = {}) {
  const all: ReviewersDialogProps = {
    title: "Fix the parser",
    me: "me",
    record: record(),
    suggested: [],
    findings: [],
    findPeople,
    save: vi.fn(async () => true),
    refresh: vi.fn(),
    onClose: vi.fn(),
    ...props,
  };
  render(<ReviewersDialog {...all} />);
  return all;
}

const settle = () => act(async () => undefined);
const save = () => screen.getByRole("button", { name: "Save reviewers" }) as HTMLButtonElement;
const box = (list: string, name: string) =>
  within(screen.getByRole("list", { name: list }))
    .getAllByRole("listitem")
    .find((row) => row.textContent!.startsWith(name))!
    .querySelector("input")!;

describe("ReviewersDialog", () => {
  it("reads the team's streams again when it opens, and tells who sees the stream", async () => {
    const props = open({ record: record({ visibility: "team" }) });
    await settle();
    expect(props.refresh).toHaveBeenCalledTimes(1);
    expect(screen.getByRole("dialog", { name: "Reviewers of “Fix the parser”" }).textContent).toContain(
      "Its work landed, so the whole team sees this stream.",
    );
  });

  it("before the server lists the stream, tells so and lets nobody be chosen or saved", async () => {
    open({ record: null, title: "" });
    await settle();
    expect(screen.getByRole("dialog", { name: "Reviewers of “Untitled stream”" }).textContent).toContain(
      "The stream has not reached the server yet; try again in a moment.",
    );
    expect([(screen.getByLabelText("Find someone by name, handle or email") as HTMLInputElement).disabled, save().disabled]).toEqual([true, true]);
  });

  it("has nothing to save after a reviewer is removed and chosen again", async () => {
    open();
    await settle();
    expect(save().disabled).toBe(true);
    fireEvent.click(box("Chosen", "Bo"));
    await settle();
    expect(save().disabled).toBe(false);
    fireEvent.click(box("People", "Bo"));
    await settle();
    expect(save().disabled).toBe(true);
  });

  it("saves whom it invites and uninvites, and closes only when that worked", async () => {
    const saveCall = vi.fn(async () => false);
    const props = open({ save: saveCall });
    await settle();
    fireEvent.click(box("Chosen", "Bo"));
    await settle();
    fireEvent.click(box("People", "Cy"));
    await settle();
    await act(async () => fireEvent.click(save()));
    expect(saveCall).toHaveBeenCalledWith(["cy"], ["bo"]);
    expect(props.onClose).not.toHaveBeenCalled();
    saveCall.mockResolvedValueOnce(true);
    await act(async () => fireEvent.click(save()));
    expect(props.onClose).toHaveBeenCalledTimes(1);
  });

  it("without a person finder shows what stays here, and no choice to save", async () => {
    open({ findPeople: undefined, findings: [{ what: "An API key", kind: "agent_message", sample: "sk-…", event: "e1" }] });
    await settle();
    expect(screen.queryByLabelText("Find someone by name, handle or email")).toBeNull();
    expect(screen.queryByRole("button", { name: "Save reviewers" })).toBeNull();
    expect(screen.getByText("Kept on this machine")).toBeTruthy();
  });
});
