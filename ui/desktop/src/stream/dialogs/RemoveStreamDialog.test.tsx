import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { RemovalView } from "../../model/types";
import { RemoveStreamDialog, type RemoveStreamDialogProps } from "./RemoveStreamDialog";

afterEach(cleanup);

const view = (fields: Partial<RemovalView> = {}): RemovalView => ({
  stream: "s1",
  onServer: false,
  shared: false,
  unsynced: 0,
  withheld: 0,
  branchGone: false,
  ...fields,
});

async function open(props: Partial<RemoveStreamDialogProps> & { answer?: Promise<RemovalView> } = {}) {
  const { answer = Promise.resolve(view()), ...rest } = props;
  const all: RemoveStreamDialogProps = {
    stream: "s1",
    title: "Fix the parser",
    branch: "fix-parser",
    folder: "/home/ada/app",
    agentWorking: false,
    streamRemoval: vi.fn(() => answer),
    remove: vi.fn(async () => undefined),
    onClose: vi.fn(),
    ...rest,
  };
  render(<RemoveStreamDialog {...all} />);
  // The answer, when it has come, is drawn.
  await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
  return all;
}

const text = () => screen.getByRole("dialog").textContent ?? "";
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

describe("RemoveStreamDialog", () => {
  it.each([
    [
      "a stream the team server has whole",
      view({ onServer: true, shared: true }),
      "Remove from this computer",
      ["Removes Fix the parser from this computer. The team server keeps all of it, so you can bring it back from Team streams in the sidebar."],
      ["only copy", "secrets"],
    ],
    ["one item held back as a secret", view({ onServer: true, shared: true, withheld: 1 }), "Remove from this computer",
      ["1 item was kept off the server as secrets. They exist only here and are lost."], []],
    ["items held back as secrets", view({ onServer: true, shared: true, withheld: 3 }), "Remove from this computer",
      ["3 items were kept off the server as secrets."], []],
    [
      "a stream never shared",
      view(),
      "Delete for good",
      [
        "This computer has the only copy of Fix the parser. Deleting it is final: its transcript, comments and reviews cannot be recovered.",
        "It never reached a team server. Sign in to one and let it sync to keep a copy there.",
      ],
      ["Removes", "not reached"],
    ],
    ["a shared stream one event behind", view({ shared: true, unsynced: 1 }), "Delete for good",
      ["1 of its event has not reached the team server yet. Once it syncs, removing it here keeps the server's copy."], ["never reached"]],
    ["a shared stream events behind", view({ shared: true, unsynced: 4 }), "Delete for good", ["4 of its events have not reached"], []],
    ["a stream whose branch is gone", view({ branchGone: true }), "Delete for good",
      ["Its branch was deleted without landing, so the stream has no work left to land."], []],
  ])("for %s says what removal touches", async (_, answer, action, says, saysNot) => {
    await open({ answer: Promise.resolve(answer) });
    expect(screen.getByRole("dialog", { name: "Fix the parser" }).querySelector(".eyebrow")?.textContent).toBe(action);
    for (const each of says) expect(text()).toContain(each);
    for (const each of saysNot) expect(text()).not.toContain(each);
    expect(text()).toContain("It also ends what its agent left running: its subagents and commands such as a dev server.");
    expect(button(action).disabled).toBe(false);
    expect(button(action).className).toBe("danger");
  });

  it("names an untitled stream as such", async () => {
    await open({ title: "" });
    expect(screen.getByRole("heading").textContent).toBe("Untitled stream");
    expect(text()).toContain("This computer has the only copy of this stream.");
  });

  it("keeps the button disabled until the answer comes, and for good when the question fails", async () => {
    let answer!: (view: RemovalView) => void;
    const props = await open({ answer: new Promise((resolve) => (answer = resolve)) });
    expect(text()).toContain("Checking what the team server has…");
    expect(button("Remove from this computer").disabled).toBe(true);
    await act(async () => answer(view()));
    expect(button("Delete for good").disabled).toBe(false);
    expect(props.streamRemoval).toHaveBeenCalledTimes(1);
    cleanup();

    await open({ answer: Promise.reject(new Error("Error: unknown stream s1")) });
    expect(screen.getByRole("alert").textContent).toBe("unknown stream s1");
    expect(text()).not.toContain("Checking");
    expect(button("Remove from this computer").disabled).toBe(true);
  });

  it("waits while the stream's agent works, and its button says why", async () => {
    await open({ agentWorking: true });
    expect(text()).toContain("Its agent is working. Stop it first.");
    expect(button("Delete for good").disabled).toBe(true);
    expect(button("Delete for good").title).toBe("Its agent is working: stop it first");
  });

  it.each([
    { branch: "fix-parser", folder: "/home/ada/app", gone: false, says: "Its branch fix-parser and the checkout /home/ada/app stay as they are." },
    { branch: "fix-parser", folder: null, gone: false, says: "Its branch fix-parser stays as it is." },
    { branch: "fix-parser", folder: "/home/ada/app", gone: true, says: "The checkout /home/ada/app stays as it is." },
    { branch: null, folder: null, gone: false, says: null },
  ])("says which of git stays: $says", async ({ branch, folder, gone, says }) => {
    await open({ branch, folder, answer: Promise.resolve(view({ branchGone: gone })) });
    expect(screen.getByRole("dialog").querySelector(".stays")?.textContent ?? null).toBe(says);
  });

  it("removes, closing on success; a failure stays in the dialog and the button comes back", async () => {
    let fail!: (error: Error) => void;
    const remove = vi.fn(() => new Promise<void>((_, reject) => (fail = reject)));
    const props = await open({ remove });
    fireEvent.click(button("Delete for good"));
    expect(remove).toHaveBeenCalledWith("s1");
    expect(button("Removing…").disabled).toBe(true);
    expect(button("Cancel").disabled).toBe(true);
    fireEvent.keyDown(document, { key: "Escape" });
    expect(props.onClose).not.toHaveBeenCalled();
    await act(async () => fail(new Error("the agent is already working on this stream")));
    expect(screen.getByRole("alert").textContent).toBe("the agent is already working on this stream");
    expect(button("Delete for good").disabled).toBe(false);

    remove.mockImplementation(async () => undefined);
    await act(async () => fireEvent.click(button("Delete for good")));
    expect(props.onClose).toHaveBeenCalledTimes(1);
  });
});
