import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { makeRequest } from "../testing/records";
import { makeModel, makeStream } from "../stream/page/testModel";
import { DialogHost } from "./DialogHost";

afterEach(cleanup);

const request = (plan: string | null) => makeRequest({ plan });

const removal = { stream: "s1", onServer: false, shared: false, unsynced: 0, withheld: 0, branchGone: false };
const source = { name: "app", remote: "git@example.org:team/app.git", suggested: "/home/ann/app", branch: null };
const teammates = makeStream({ own: false, title: "Their fix" });

describe("DialogHost", () => {
  it.each([
    ["nothing open", {}, null],
    ["a stream to remove", { dialogs: { removing: "s1" }, backend: { streamRemoval: async () => removal, removeStream: vi.fn() } }, "Fix the parser"],
    ["a stream to remove, without the removal calls", { dialogs: { removing: "s1" } }, null],
    ["a stream to place", { dialogs: { where: { stream: "s1", mode: "create" } }, backend: { startProject: vi.fn() } }, "Create a git repository"],
    ["a stream to place, without starting projects", { dialogs: { where: { stream: "s1", mode: "use" } } }, null],
    [
      "a project to get",
      { dialogs: { getting: true }, stream: { current: teammates, source }, backend: { getProject: vi.fn() } },
      "app",
    ],
    ["a project to get whose source is not known yet", { dialogs: { getting: true }, stream: { current: teammates }, backend: { getProject: vi.fn() } }, null],
  ] as const)("with %s shows the dialog about it", async (_, layers, heading) => {
    render(<DialogHost model={makeModel({ nav: { streams: [makeStream()] }, ...(layers as object) })} />);
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    if (heading === null) expect(screen.queryByRole("dialog")).toBeNull();
    else expect(screen.getByRole("dialog", { name: heading })).toBeTruthy();
  });

  it("asks a permission without a plan, and leaves one with a plan to the transcript", () => {
    const model = makeModel({ permissions: { pending: request(null) } });
    const { rerender } = render(<DialogHost model={model} />);
    fireEvent.click(screen.getByRole("button", { name: "Allow" }));
    expect(model.permissions.answer).toHaveBeenCalledWith("r1", "ok");
    rerender(<DialogHost model={makeModel({ permissions: { pending: request("# Plan") } })} />);
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it("removes the open stream, leaves it, refreshes both lists and closes", async () => {
    const removeStream = vi.fn(async () => removal);
    const model = makeModel({
      nav: { streams: [makeStream()], selected: "s1" },
      dialogs: { removing: "s1" },
      backend: { streamRemoval: async () => removal, removeStream },
    });
    render(<DialogHost model={model} />);
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Delete for good" })));
    expect(removeStream).toHaveBeenCalledWith("s1");
    expect(model.nav.leaveStream).toHaveBeenCalledWith("s1");
    expect(model.nav.refreshStreams).toHaveBeenCalled();
    expect(model.account.refreshRemote).toHaveBeenCalled();
    expect(model.dialogs.setRemoving).toHaveBeenCalledWith(null);
  });

  it("moves through the model and closes once the stream moved", async () => {
    const model = makeModel({ dialogs: { where: { stream: "s9", mode: "use" } }, backend: { startProject: vi.fn() } });
    render(<DialogHost model={model} />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Move the stream here" })));
    expect(model.start.moveStreamTo).toHaveBeenCalledWith("s9", "/work/app");
    expect(model.dialogs.setWhere).toHaveBeenCalledWith(null);
  });

  it("gets the project for the open stream and refreshes the list", async () => {
    const getProject = vi.fn(async () => ({ root: "/home/ann/app", branch: null }));
    const model = makeModel({ dialogs: { getting: true }, stream: { current: teammates, source }, backend: { getProject } });
    render(<DialogHost model={model} />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Get the project" })));
    expect(getProject).toHaveBeenCalledWith("s1", "git@example.org:team/app.git", "/home/ann/app", true, false);
    expect(model.nav.refreshStreams).toHaveBeenCalled();
  });
});
