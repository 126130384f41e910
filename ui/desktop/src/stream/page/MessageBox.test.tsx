import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Direction } from "../../model/app";
import { MessageBox } from "./MessageBox";
import type { MessageBoxProps } from "./MessageBox";

afterEach(cleanup);

function boxProps(props: Partial<MessageBoxProps> = {}): MessageBoxProps {
  return {
    hasRepo: true,
    busy: false,
    onAsk: vi.fn(async () => true),
    onNote: vi.fn(async () => true),
    onCancel: vi.fn(),
    onFollowUp: vi.fn(async () => true),
    queued: [],
    onDropQueued: vi.fn(),
    askBlocked: null,
    clipboardFiles: vi.fn(async () => []),
    ...props,
  };
}

const field = () => screen.getByLabelText("Message") as HTMLTextAreaElement;
const type = (text: string) => fireEvent.change(field(), { target: { value: text } });
const ctrlEnter = (meta = false) => fireEvent.keyDown(field(), { key: "Enter", ctrlKey: !meta, metaKey: meta });

async function attach(...files: File[]) {
  const picker = document.querySelector("input[type=file]") as HTMLInputElement;
  fireEvent.change(picker, { target: { files } });
  await screen.findByLabelText("Remove " + files[files.length - 1].name);
}

describe("MessageBox", () => {
  const modes: { name: string; props: Partial<MessageBoxProps>; placeholder: string }[] = [
    { name: "idle", props: {}, placeholder: "Ask the agent (Ctrl+Enter), or post a note. Paste or drop files to attach." },
    {
      name: "busy",
      props: { busy: true },
      placeholder: "Add directions while the agent works (Ctrl+Enter): it takes them into this turn, or right after it",
    },
    {
      name: "blocked",
      props: { askBlocked: "“Build it” has the branch now: ask there, or make this the active step again." },
      placeholder: "The agent cannot be asked from here now (see below); Post note posts what you write as a note",
    },
    { name: "a teammate's stream without requests", props: { hasRepo: false }, placeholder: "Post a note (Ctrl+Enter)" },
    {
      name: "request",
      props: { hasRepo: false, onRequest: vi.fn(async () => true) },
      placeholder: "Ask the author's agent a question (Ctrl+Enter), give it feedback, or post a note to the team",
    },
  ];

  for (const { name, props, placeholder } of modes) {
    it("does nothing on Ctrl+Enter or Cmd+Enter with a blank text when " + name, () => {
      const given = boxProps(props);
      render(<MessageBox {...given} />);
      expect(field().placeholder).toBe(placeholder);
      type("  \n ");
      ctrlEnter();
      ctrlEnter(true);
      for (const send of [given.onAsk, given.onNote, given.onFollowUp, given.onRequest]) if (send) expect(send).not.toHaveBeenCalled();
    });
  }

  it("asks the agent once, clears on success and keeps everything on failure", async () => {
    let settle: (ok: boolean) => void = () => undefined;
    const onAsk = vi.fn(() => new Promise<boolean>((resolve) => (settle = resolve)));
    render(<MessageBox {...boxProps({ onAsk })} />);
    type("Explain the parser");
    ctrlEnter();
    ctrlEnter();
    expect(onAsk).toHaveBeenCalledTimes(1);
    expect(onAsk).toHaveBeenCalledWith("Explain the parser", []);
    await act(async () => settle(false));
    expect(field().value).toBe("Explain the parser");
    ctrlEnter();
    await act(async () => settle(true));
    expect(field().value).toBe("");
  });

  it("sends an attachment with the prompt and never with a note", async () => {
    const given = boxProps();
    const { rerender } = render(<MessageBox {...given} />);
    type("Look at this log");
    await attach(new File(["hello"], "run.log", { type: "text/plain" }));
    expect(screen.getByText("5 B")).toBeTruthy();

    const note = screen.getByRole("button", { name: "Post note" });
    expect(note).toHaveProperty("disabled", true);
    expect(note.title).toBe("Notes cannot carry attachments; ask the agent instead");

    // Once asking is blocked, Ctrl+Enter posts no note, which could not carry the file anyway.
    rerender(<MessageBox {...given} askBlocked="The agent works in the checkout, which is on main: switch to fix-parser first." />);
    ctrlEnter();
    expect(given.onNote).not.toHaveBeenCalled();
    expect(screen.getByText("Not sent: The agent works in the checkout, which is on main: switch to fix-parser first.")).toBeTruthy();

    rerender(<MessageBox {...given} />);
    fireEvent.click(screen.getByRole("button", { name: "Ask agent" }));
    await waitFor(() => expect(given.onAsk).toHaveBeenCalledWith("Look at this log", [{ name: "run.log", mime: "text/plain", data: "aGVsbG8=" }]));
    await waitFor(() => expect(screen.queryByLabelText("Remove run.log")).toBeNull());
  });

  it("keeps a prompt its agent cannot take, says why, offers the way out, and posts it as a note only when asked to", async () => {
    const why = "The agent works in the checkout, which is on feature/math: switch to feature/ui first.";
    const wayOut = { label: "Switch to feature/ui", run: vi.fn() };
    const given = boxProps({ askBlocked: why, wayOut });
    const { rerender } = render(<MessageBox {...given} />);
    type("Add the login form");
    ctrlEnter();
    ctrlEnter(true);
    expect([given.onNote, given.onAsk].map((send) => vi.mocked(send!).mock.calls.length)).toEqual([0, 0]);
    expect(field().value).toBe("Add the login form");
    expect(screen.getByRole("alert").textContent).toBe("Not sent: " + why);
    fireEvent.click(screen.getByRole("button", { name: "Switch to feature/ui" }));
    expect(wayOut.run).toHaveBeenCalledTimes(1);

    // Once the checkout is on the branch, the same text goes to the agent.
    rerender(<MessageBox {...given} askBlocked={null} wayOut={null} />);
    expect(screen.queryByRole("alert")).toBeNull();
    ctrlEnter();
    await waitFor(() => expect(given.onAsk).toHaveBeenCalledWith("Add the login form", []));

    // Post note is the author's own choice, and still there while blocked.
    rerender(<MessageBox {...given} />);
    type("For the team: the form waits on the API");
    fireEvent.click(screen.getByRole("button", { name: "Post note" }));
    await waitFor(() => expect(given.onNote).toHaveBeenCalledWith("For the team: the form waits on the API"));
  });

  it("removes an attachment with its ×, which lets the note go again", async () => {
    render(<MessageBox {...boxProps()} />);
    type("Notes for the team");
    await attach(new File(["a"], "a.txt"), new File(["bb"], "b.txt"));
    fireEvent.click(screen.getByRole("button", { name: "Remove a.txt" }));
    expect(screen.queryByLabelText("Remove a.txt")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Remove b.txt" }));
    expect(screen.getByRole("button", { name: "Post note" })).toHaveProperty("disabled", false);
  });

  it("adds the clipboard's image when a paste brings no text", async () => {
    const clipboardFiles = vi.fn(async () => [{ name: "Pasted image.png", mime: "image/png", data: "iVBORw0K", size: 20_480 }]);
    render(<MessageBox {...boxProps({ clipboardFiles })} />);
    fireEvent.paste(field(), { clipboardData: { files: [], getData: () => "" } });
    expect(await screen.findByText("Pasted image.png")).toBeTruthy();
    expect(screen.getByText("20.0 KB")).toBeTruthy();
  });

  it("leaves a paste of text to the field", () => {
    const clipboardFiles = vi.fn(async () => []);
    render(<MessageBox {...boxProps({ clipboardFiles })} />);
    fireEvent.paste(field(), { clipboardData: { files: [], getData: () => "some text" } });
    expect(clipboardFiles).not.toHaveBeenCalled();
  });

  it("sends directions while the agent works, shows them queued, and takes them back", async () => {
    const long = "Also run the slow integration tests before you finish, and tell me which of them failed last time";
    function Busy() {
      const [queued, setQueued] = useState<string[]>([]);
      return (
        <MessageBox
          {...boxProps({ busy: true })}
          queued={queued}
          onFollowUp={async (text) => {
            setQueued((list) => [...list, text]);
            return true;
          }}
          onDropQueued={() => setQueued([])}
        />
      );
    }
    render(<Busy />);
    expect(screen.queryByRole("button", { name: "Ask agent" })).toBeNull();
    expect(screen.getByRole("button", { name: "Stop agent" })).toBeTruthy();
    type(long);
    ctrlEnter();

    const line = await screen.findByRole("group", { name: "Waiting for the agent" });
    expect(line.textContent).toContain("After this turn the agent gets:");
    const chip = screen.getByTitle(long);
    expect(chip.textContent).toBe(long.slice(0, 60) + "…");
    expect(field().value).toBe("");

    fireEvent.click(screen.getByRole("button", { name: "Take back" }));
    expect(screen.queryByRole("group", { name: "Waiting for the agent" })).toBeNull();
  });

  it("lets directions go from the box at once, shows them on their way, and takes back one that failed", async () => {
    let fail!: () => void;
    function Sending({ note }: { note: string | null }) {
      const [directions, setDirections] = useState<Direction[]>([]);
      return (
        <MessageBox
          {...boxProps({ busy: true })}
          directions={directions}
          directionsNote={note}
          onFollowUp={(text, attachments) => {
            setDirections((list) => [...list, { id: list.length + 1, text, attachments, failed: false }]);
            return new Promise((resolve) => {
              fail = () => {
                setDirections((list) => list.map((d) => (d.text === text ? { ...d, failed: true } : d)));
                resolve(false);
              };
            });
          }}
          onTakeBack={() => {
            const back = directions.filter((d) => d.failed);
            setDirections((list) => list.filter((d) => !d.failed));
            return back;
          }}
        />
      );
    }
    const view = render(<Sending note={null} />);
    await attach(new File(["PNG!"], "shot.png", { type: "image/png" }));
    type("Keep the notes short");
    fireEvent.click(screen.getByRole("button", { name: "Send to the agent" }));
    const line = screen.getByRole("group", { name: "On the way to the agent" });
    expect([line.textContent, field().value, screen.queryByLabelText("Remove shot.png")]).toEqual(["Sending to the agent:Keep the notes short", "", null]);
    view.rerender(<Sending note="For the agent once you have answered its plan:" />);
    expect(line.textContent).toBe("For the agent once you have answered its plan:Keep the notes short");

    type("and tidy up");
    await act(async () => fail());
    expect(field().value).toBe("Keep the notes short\n\nand tidy up");
    expect(screen.getByLabelText("Remove shot.png").closest(".chip")?.textContent).toContain("4 B");
    expect(screen.queryByRole("group", { name: "On the way to the agent" })).toBeNull();
  });

  it("posts a teammate's requests, without attachments or agent buttons", async () => {
    const onRequest = vi.fn(async () => true);
    render(<MessageBox {...boxProps({ hasRepo: false, onRequest })} />);
    for (const name of ["Ask agent", "Attach…", "Stop agent"]) expect(screen.queryByRole("button", { name })).toBeNull();
    const ask = screen.getByRole("button", { name: "Ask the agent" });
    expect(ask).toHaveProperty("disabled", true);

    type("Why is the cache global?");
    ctrlEnter();
    await waitFor(() => expect(onRequest).toHaveBeenLastCalledWith("question", "Why is the cache global?"));
    // The box empties once the request is answered, a turn of the event loop later.
    await waitFor(() => expect(field().value).toBe(""));

    type("The names are hard to read");
    fireEvent.click(screen.getByRole("button", { name: "Give feedback" }));
    await waitFor(() => expect(onRequest).toHaveBeenLastCalledWith("feedback", "The names are hard to read"));
  });
});
