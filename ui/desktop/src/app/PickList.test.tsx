import { cleanup, render } from "@testing-library/react";
import { useState } from "react";
import { flushSync } from "react-dom";
import { afterEach, describe, expect, it } from "vitest";

import { PickList } from "./PickList";

afterEach(cleanup);

// The model's entry is "a"; a redraw of the list's owner can be forced at any time.
function Owner({ picks, redraw }: { picks: string[]; redraw: { now?: () => void } }) {
  const [, setN] = useState(0);
  redraw.now = () => flushSync(() => setN((n) => n + 1));
  return (
    <PickList aria-label="Letter" value="a" onPick={(value) => picks.push(value)}>
      <option value="a">A</option>
      <option value="b">B</option>
    </PickList>
  );
}

const pick = (select: HTMLSelectElement, value: string) => {
  select.value = value;
  select.dispatchEvent(new Event("change", { bubbles: true }));
};

describe("pick list", () => {
  it.each([
    { name: "a pick as it comes", redrawFirst: false },
    // The redraw puts "a" back into the list before the list's own handler runs.
    { name: "a pick with a redraw landing before its handler", redrawFirst: true },
  ])("hands on $name and goes on showing the model's entry", ({ redrawFirst }) => {
    const picks: string[] = [];
    const redraw: { now?: () => void } = {};
    const { getByLabelText } = render(<Owner picks={picks} redraw={redraw} />);
    const select = getByLabelText("Letter") as HTMLSelectElement;
    const early = () => redraw.now?.();
    if (redrawFirst) document.addEventListener("change", early, true);
    pick(select, "b");
    document.removeEventListener("change", early, true);
    expect([picks, select.value]).toEqual([["b"], "a"]);
  });
});
