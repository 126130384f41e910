import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { StreamPageView } from "./StreamPageView";
import { makeModel, makeStream } from "./testModel";

vi.mock("../transcript/Transcript", () => ({ Transcript: () => null }));

afterEach(cleanup);

// A command whose answer the test gives when it wants.
function held() {
  let answer: (failure?: Error) => void = () => undefined;
  const call = vi.fn(
    () =>
      new Promise<void>((resolve, reject) => {
        answer = (failure) => (failure ? reject(failure) : resolve());
      }),
  );
  return { call, answer: (failure?: Error) => act(async () => answer(failure)) };
}

describe("the earlier-step card", () => {
  const earlier = makeStream({ earlier: true, steps: ["s1", "s2"] });
  const active = makeStream({ id: "s2", title: "" });

  it("makes the stream the active step again, refreshing the list once it has", async () => {
    const take = held();
    const model = makeModel({ stream: { current: earlier, activeStep: active }, backend: { takeBranch: take.call } });
    render(<StreamPageView model={model} />);
    expect(screen.getByRole("button", { name: "Open “Untitled”" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Make this the active step again" }));
    expect(take.call).toHaveBeenCalledWith("s1");
    expect((screen.getByRole("button", { name: "Taking it back…" }) as HTMLButtonElement).disabled).toBe(true);
    expect(model.nav.refreshStreams).not.toHaveBeenCalled();
    await take.answer();
    expect(model.nav.refreshStreams).toHaveBeenCalled();
    expect(screen.getByRole("button", { name: "Make this the active step again" })).toBeTruthy();
  });

  it("offers no taking back without the command, and no card for a teammate's stream", () => {
    const { rerender } = render(<StreamPageView model={makeModel({ stream: { current: earlier, activeStep: active } })} />);
    expect(document.querySelector(".step-card")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Make this the active step again" })).toBeNull();
    rerender(<StreamPageView model={makeModel({ stream: { current: { ...earlier, own: false }, activeStep: active } })} />);
    expect(document.querySelector(".step-card")).toBeNull();
  });
});

describe("the join-steps card", () => {
  const other = makeStream({ id: "s2", title: "Plan it" });
  const cases = [
    { press: "This one carries on, after “Plan it”", earlier: "s2", later: "s1", opens: null },
    { press: "“Plan it” carries on", earlier: "s1", later: "s2", opens: "s2" },
  ];
  it.each(cases)("“$press” joins $earlier before $later", async ({ press, earlier, later, opens }) => {
    const join = held();
    const model = makeModel({ stream: { current: makeStream(), unlinkedOther: other }, backend: { joinSteps: join.call } });
    render(<StreamPageView model={model} />);
    expect(document.querySelector(".join-card strong")?.textContent).toBe("Another stream of yours follows fix-parser too: “Plan it”.");
    fireEvent.click(screen.getByRole("button", { name: press }));
    expect(join.call).toHaveBeenCalledWith(earlier, later);
    const buttons = [...document.querySelectorAll<HTMLButtonElement>(".join-card button")];
    expect(buttons.map((button) => button.disabled)).toEqual([true, true]);
    expect(buttons.filter((button) => button.textContent === "Linking…")).toHaveLength(1);
    await join.answer();
    expect(model.nav.refreshStreams).toHaveBeenCalled();
    if (opens) expect(model.nav.showStream).toHaveBeenCalledWith(opens);
    else expect(model.nav.showStream).not.toHaveBeenCalled();
  });

  it("stays on this stream when handing the branch to the other fails", async () => {
    const join = held();
    const model = makeModel({ stream: { current: makeStream(), unlinkedOther: other }, backend: { joinSteps: join.call } });
    render(<StreamPageView model={model} />);
    fireEvent.click(screen.getByRole("button", { name: "“Plan it” carries on" }));
    await join.answer(new Error("the branch moved"));
    expect(model.nav.showStream).not.toHaveBeenCalled();
    expect(model.errors.guard).toHaveBeenCalled();
    expect([...document.querySelectorAll<HTMLButtonElement>(".join-card button")].map((button) => button.disabled)).toEqual([false, false]);
  });

  const hidden = [
    { name: "an earlier step", layers: { current: makeStream({ earlier: true }), unlinkedOther: other } },
    { name: "a stream without a branch", layers: { current: makeStream({ branch: null }), unlinkedOther: other } },
    { name: "another stream that is a teammate's", layers: { current: makeStream(), unlinkedOther: { ...other, own: false } } },
  ];
  it.each(hidden)("is not shown for $name", ({ layers }) => {
    render(<StreamPageView model={makeModel({ stream: layers, backend: { joinSteps: vi.fn() } })} />);
    expect(document.querySelector(".join-card")).toBeNull();
  });
});
