import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { makeModel } from "../stream/page/testModel";
import { CheckoutPicker } from "./CheckoutPicker";

afterEach(cleanup);

const status = { branch: "main", upstream: null, ahead: 0, behind: 0, files: [] };

describe("checkout picker", () => {
  it.each([
    { name: "while git answers, keeps the summary's place", workspace: "/work/app", status: null, shown: [null, true] },
    { name: "shows the summary once git has answered", workspace: "/work/app", status, shown: ["⎇ mainclean", false] },
    { name: "keeps no place without an open checkout", workspace: null, status: null, shown: [null, false] },
  ])("$name", ({ workspace, status, shown }) => {
    const model = makeModel({ nav: { workspace }, checkout: { status } } as Parameters<typeof makeModel>[0]);
    const { container } = render(<CheckoutPicker model={model} onManage={vi.fn()} />);
    const waiting = container.querySelector(".git-summary-waiting");
    expect([container.querySelector(".git-summary")?.textContent ?? null, waiting !== null]).toEqual(shown);
    if (waiting) expect(waiting.getAttribute("aria-hidden")).toBe("true");
  });
});
