import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { StatusView } from "../git/types";
import type { Backend } from "../model/app";
import { makeModel } from "../stream/page/testModel";
import { ArchitectureView } from "./ArchitectureView";
import { CheckoutArchitecture } from "./CheckoutArchitecture";
import { shortTime } from "../model/changes";
import { NO_REPORT } from "./crap";
import { crapView, module, nodeCode, nodeCrap, scores, view } from "./fixtures";
import { streamArchitecture } from "./streamLoaders";
import type { ArchitectureLoaders, CrapView, ReportRead } from "./types";

afterEach(cleanup);

let keys = 0;
const freshKey = () => "crap-test:" + ++keys;

const mapped = view([
  module("python:app", { name: "app", kind: "app", level: 1 }),
  module("python:core", { name: "core", level: 0 }),
  module("python:util", { name: "util", level: 0 }),
]);

function show(loaders: ArchitectureLoaders, ends = true) {
  render(<ArchitectureView loadKey={freshKey()} loaders={loaders} ends={ends} emptyText="Nothing to draw." />);
  return screen.findByRole("group", { name: "Modules and their dependencies" });
}

const card = (name: string) => screen.getAllByRole("button", { name }).find((el) => el.tagName === "g")!;
const badge = (name: string) => card(name).querySelector(".arch-crap");
const crapButton = () => screen.getByRole("button", { name: "CRAP" });
const functionRows = () => [...document.querySelectorAll(".arch-crap-function")].map((row) => [row.textContent, row.getAttribute("class")]);
const reportsLine = () => document.querySelector(".arch-crap-reports")?.textContent;

describe("the CRAP layer's loads", () => {
  it.each<[string, string | null, string | null, string | null, string | null]>([
    ["a scope", "commits", null, null, "branch"],
    ["a turn", null, "t3", "t3", null],
  ])("reads a stream's scores for %s only once the layer is turned on, each end its own, and again each time it is turned on", async (_, scope, turn, askedTurn, askedScope) => {
    const stream = "s" + ++keys;
    const crap = vi.fn(async () => crapView({ before: scores({ "python:core": nodeCrap(5) }), after: scores({ "python:core": nodeCrap(42, { over: 1, high: 1, coverage: 0.35 }) }) }));
    const backend = { kind: "desktop", streamArchitecture: vi.fn(async () => mapped), streamArchitectureCrap: crap } as unknown as Backend;
    const { loaders } = streamArchitecture(backend, stream, scope, turn)!;
    await show(loaders);
    expect(crap).not.toHaveBeenCalled();
    expect(document.querySelector(".arch-crap")).toBeNull();

    fireEvent.click(crapButton());
    await waitFor(() => expect(badge("core")?.textContent).toBe("CRAP 42.0 · 35%"));
    expect(crap).toHaveBeenCalledWith(stream, askedTurn, askedScope, undefined);
    fireEvent.click(screen.getByRole("button", { name: "Before" }));
    expect(badge("core")?.textContent).toBe("CRAP 5.0 · 50%");

    fireEvent.click(crapButton());
    expect(document.querySelector(".arch-crap")).toBeNull();
    expect(reportsLine()).toBeUndefined();
    fireEvent.click(crapButton());
    expect(badge("core")?.textContent).toBe("CRAP 5.0 · 50%");
    expect(crap).toHaveBeenCalledTimes(2);
    await waitFor(() => expect(screen.queryByText("Reading the coverage…")).toBeNull());
  });

  it("shows the report a policy names since the layer was last on, without a reload", async () => {
    const crap = vi
      .fn<(module?: string) => Promise<CrapView>>()
      .mockResolvedValueOnce(crapView({ reports: [] }))
      .mockResolvedValue(crapView({ after: scores({ "python:core": nodeCrap(42, { over: 1, high: 1, coverage: 0.35 }) }) }));
    await show({ view: async () => mapped, crap }, false);
    fireEvent.click(crapButton());
    await waitFor(() => expect(reportsLine()).toBe(NO_REPORT));

    fireEvent.click(crapButton());
    fireEvent.click(crapButton());
    await waitFor(() => expect(badge("core")?.textContent).toBe("CRAP 42.0 · 35%"));
    expect(reportsLine()).toBe("Coverage report coverage.xml: written " + shortTime(1798000000000) + ", 2 files measured.");
    expect(crap).toHaveBeenCalledTimes(2);
  });

  it("keeps the latest answer when an earlier read comes back after it", async () => {
    const answers: ((view: CrapView) => void)[] = [];
    const crap = vi.fn(() => new Promise<CrapView>((resolve) => answers.push(resolve)));
    await show({ view: async () => mapped, crap }, false);
    fireEvent.click(crapButton());
    fireEvent.click(crapButton());
    fireEvent.click(crapButton());
    expect(answers).toHaveLength(2);
    await act(async () => answers[1](crapView({ after: scores({ "python:core": nodeCrap(42) }) })));
    await act(async () => answers[0](crapView({ reports: [] })));
    expect(badge("core")?.textContent).toBe("CRAP 42.0 · 50%");
    expect(reportsLine()).not.toBe(NO_REPORT);
  });

  it("reads a checkout's scores at its head, and offers no CRAP without the command", async () => {
    const workspace = "/work/crap" + ++keys;
    const checkoutArchitectureCrap = vi.fn(async () => crapView({ after: scores({ "python:util": nodeCrap(3) }) }));
    const model = makeModel({ nav: { workspace }, checkout: { status: { workspace, head: "abc" } as StatusView }, backend: { checkoutArchitecture: async () => mapped, checkoutArchitectureCrap } });
    render(<CheckoutArchitecture model={model} />);
    await screen.findByRole("group", { name: "Modules and their dependencies" });
    fireEvent.click(crapButton());
    await waitFor(() => expect(badge("util")?.textContent).toBe("CRAP 3.0 · 50%"));
    expect(checkoutArchitectureCrap).toHaveBeenCalledWith(workspace, undefined);
    cleanup();

    await show({ view: async () => mapped });
    expect(screen.queryByRole("button", { name: "CRAP" })).toBeNull();
  });

  it("says it reads, shows the loader's error as the other reads do, and reads again when turned on again", async () => {
    let answer: (view: CrapView) => void = () => {};
    const crap = vi
      .fn<(module?: string) => Promise<CrapView>>()
      .mockImplementationOnce(() => Promise.reject("git: bad object 0123abc"))
      .mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    await show({ view: async () => mapped, crap });
    fireEvent.click(crapButton());
    expect((await screen.findByRole("alert")).textContent).toBe("git: bad object 0123abc");
    expect(document.querySelector(".arch-crap")).toBeNull();

    fireEvent.click(crapButton());
    fireEvent.click(crapButton());
    expect(screen.getByText("Reading the coverage…")).toBeTruthy();
    await act(async () => answer(crapView({ after: scores({ "python:app": nodeCrap(2) }) })));
    expect(badge("app")?.textContent).toBe("CRAP 2.0 · 50%");
    expect(screen.queryByRole("alert")).toBeNull();
    expect(crap).toHaveBeenCalledTimes(2);
  });
});

describe("the CRAP layer's cards", () => {
  // The free score is 8: amber above it, red only when the program counts a function over the limit.
  it.each<[string, number, number, string, string | null]>([
    ["just under the free score", 7.9, 0, "CRAP 7.9 · 35%", null],
    ["at the free score", 8, 0, "CRAP 8.0 · 35%", null],
    ["just above the free score", 8.1, 0, "CRAP 8.1 · 35%", "crap-warn"],
    ["over the limit", 42, 1, "CRAP 42.0 · 35%", "crap-over"],
  ])("marks a module's worst score %s", async (_, worst, over, text, tone) => {
    const crap = vi.fn(async () => crapView({ after: scores({ "python:core": nodeCrap(worst, { over, high: worst > 8 ? 1 : 0, coverage: 0.349 }) }) }));
    await show({ view: async () => mapped, crap }, false);
    fireEvent.click(crapButton());
    await waitFor(() => expect(badge("core")?.textContent).toBe(text));
    expect(badge("core")!.getAttribute("class")).toBe(["arch-crap", tone].filter(Boolean).join(" "));
    // Modules without scored functions show nothing.
    expect(badge("app")).toBeNull();
    expect(badge("util")).toBeNull();
  });

  it.each<[string, ReportRead[], string | null, string]>([
    ["a report read", [{ path: "coverage.xml", written: 1798000000000, files: 2, error: null }], "python3 -m coverage run -m unittest && python3 -m coverage xml", "Coverage report coverage.xml: written " + shortTime(1798000000000) + ", 2 files measured; run `python3 -m coverage run -m unittest && python3 -m coverage xml` to bring it up to date."],
    [
      "a refused report and one not written yet",
      [
        { path: "build/lcov.info", written: 1798000000000, files: 0, error: "not a coverage report Quorvell reads: LCOV, Cobertura XML, JaCoCo XML or Quorvell's CRAP report" },
        { path: "reports/**/*.xml", written: null, files: 0, error: null },
      ],
      null,
      "Coverage reports build/lcov.info: not a coverage report Quorvell reads: LCOV, Cobertura XML, JaCoCo XML or Quorvell's CRAP report; reports/**/*.xml: not written yet.",
    ],
    ["no report named", [], null, NO_REPORT],
  ])("says how the policy's reports read with %s", async (_, reports, command, line) => {
    await show({ view: async () => mapped, crap: async () => crapView({ reports, command }) });
    fireEvent.click(crapButton());
    await waitFor(() => expect(reportsLine()).toBe(line));
    expect(document.querySelector(".arch-crap")).toBeNull();
  });
});

describe("the CRAP layer's functions", () => {
  const evil = "<img src=x onerror=alert(1)>";
  const core = crapView({
    after: scores(
      { "python:core": nodeCrap(42, { functions: 5, over: 1, high: 2, stale: true }) },
      {
        "file:core/calc.py": nodeCrap(42, { worstName: "classify", functions: 3, over: 1, high: 1, coverage: 0.35, stale: true, members: { classify: 42, helper: 3, [evil]: 1 }, memberCoverage: { classify: 0.1, helper: 0.714, [evil]: 1 } }),
        "type:core#Parser": nodeCrap(9, { worstName: "Parser.parse", functions: 2, high: 1, coverage: 0.8, members: { parse: 9, new: 1 } }),
      },
    ),
  });
  // Each function shows its own coverage, not its file's 35%.
  const coreRows = [
    ["classify CRAP 42.0 · 10% old run", "arch-crap-function crap-over"],
    ["Parser.parse CRAP 9.0 · 80%", "arch-crap-function crap-warn"],
    ["helper CRAP 3.0 · 71% old run", "arch-crap-function"],
    [evil + " CRAP 1.0 · 100% old run", "arch-crap-function"],
    ["Parser.new CRAP 1.0 · 80%", "arch-crap-function"],
  ];
  const top = crapView({ after: scores({ "python:core": nodeCrap(42, { over: 1, stale: true }) }) });
  const answers = (module?: string) => Promise.resolve(module === "python:core" ? core : top);

  it("lists a picked module's functions worst first, marked as the cards are, with “old run” where the coverage is out of date", async () => {
    const crap = vi.fn(answers);
    await show({ view: async () => mapped, crap });
    fireEvent.click(crapButton());
    await waitFor(() => expect(badge("core")).toBeTruthy());
    fireEvent.click(card("core"));
    await waitFor(() => expect(functionRows()).toEqual(coreRows));
    expect(crap.mock.calls).toEqual([[undefined], ["python:core"]]);
    expect(document.querySelector(".arch-view img")).toBeNull();

    fireEvent.click(card("util"));
    expect(await screen.findByText("No function here has measured coverage.")).toBeTruthy();
    fireEvent.click(card("core"));
    expect(functionRows()).toEqual(coreRows);
    expect(crap).toHaveBeenCalledTimes(3);
  });

  it("reads an entered module's scores with its id, marks its types and files, and lists its functions", async () => {
    const inside = view([
      module("file:core/calc.py", { name: "calc.py", code: nodeCode({ word: "file", file: "core/calc.py" }) }),
      module("type:core#Parser", { name: "Parser", code: nodeCode({ word: "class", file: "core/parse.py" }) }),
      module("type:core#Token", { name: "Token", code: nodeCode({ word: "class", file: "core/token.py" }) }),
    ]);
    const crap = vi.fn(answers);
    await show({ view: async () => mapped, inside: async () => inside, crap });
    fireEvent.doubleClick(card("core"));
    await screen.findByRole("button", { name: "Parser" });
    fireEvent.click(crapButton());
    await waitFor(() => expect(badge("calc.py")?.textContent).toBe("CRAP 42.0 · 35%"));
    expect(crap.mock.calls).toEqual([["python:core"]]);
    expect(badge("Parser")!.getAttribute("class")).toBe("arch-crap crap-warn");
    expect(badge("Token")).toBeNull();
    // Inside the module with nothing picked, the module's own functions.
    expect(functionRows()).toEqual(coreRows);

    fireEvent.click(card("Parser"));
    expect(functionRows()).toEqual([
      ["Parser.parse CRAP 9.0 · 80%", "arch-crap-function crap-warn"],
      ["Parser.new CRAP 1.0 · 80%", "arch-crap-function"],
    ]);
    fireEvent.click(screen.getByRole("button", { name: "← Back" }));
    await waitFor(() => expect(badge("core")?.textContent).toBe("CRAP 42.0 · 50%"));
    expect(crap.mock.calls).toEqual([["python:core"], [undefined]]);
  });
});
