import { describe, expect, it } from "vitest";

import { branchScore, cardPlace, listId, pickRows, queryTerms, type PickBranch } from "./branchPick";

const local = (name: string): PickBranch => ({ name, remote: false });
const remote = (name: string): PickBranch => ({ name, remote: true });

describe("branch ranking", () => {
  it("scores a name against the query's terms", () => {
    const cases: [string, string, number | null][] = [
      ["fix", "fix", 0],
      ["team/fix", "fix", 1],
      ["fix-login", "fix", 2],
      ["release_fix.2", "fix", 2],
      ["prefix", "fix", 3],
      ["main", "fix", null],
      ["Fix", "FIX", 0],
      ["team/fix login", "team/fix login", 0],
      ["team/fix-login", "login team", 2],
      ["team/fix-login", "login nope", null],
      ["anything", "   ", 3],
    ];
    for (const [name, query, score] of cases) expect([name, query, branchScore(name, queryTerms(query))]).toEqual([name, query, score]);
  });

  it("orders and filters the rows", () => {
    const branches = [remote("origin/fix"), local("prefix"), local("fix-login"), local("team/fix"), local("fix"), local("main")];
    const cases: { query: string; first?: string[]; include?: (b: PickBranch) => boolean; rows: string[] }[] = [
      // By score, then local before remote, then the given order.
      { query: "fix", rows: ["fix", "team/fix", "origin/fix", "fix-login", "prefix"] },
      // Names put first lead among equal scores only.
      { query: "fix", first: ["origin/fix"], rows: ["fix", "origin/fix", "team/fix", "fix-login", "prefix"] },
      { query: "", first: ["main"], rows: ["main", "prefix", "fix-login", "team/fix", "fix", "origin/fix"] },
      { query: "", include: (b) => !b.remote, rows: ["prefix", "fix-login", "team/fix", "fix", "main"] },
      { query: "login", rows: ["fix-login"] },
      { query: "nothing", rows: [] },
    ];
    for (const c of cases) {
      const { rows } = pickRows(branches, c.query, { first: c.first, include: c.include });
      expect([c.query, c.first, rows.map((row) => row.value)]).toEqual([c.query, c.first, c.rows]);
    }
  });

  it("heads the groups only with an empty query, where the group changes", () => {
    const branches = [local("dev"), remote("origin/main"), local("main")];
    const grouped = pickRows(branches, "", { first: ["origin/main"] }).rows.map((row) => [row.heading, row.value]);
    expect(grouped).toEqual([
      ["On the remote", "origin/main"],
      ["Local", "dev"],
      [null, "main"],
    ]);
    expect(pickRows(branches, "main").rows.map((row) => row.heading)).toEqual([null, null]);
  });

  it("puts the extra rows that match first and keeps at most 100 branches", () => {
    const many = Array.from({ length: 130 }, (_, at) => local("topic-" + at));
    const extra = [
      { value: "", label: "The stream's branch" },
      { value: "*", label: "Every topic" },
    ];
    const all = pickRows(many, "topic", { extra });
    expect([all.rows.length, all.rows[0].value, all.rows[1].value, all.more]).toEqual([101, "*", "topic-0", 30]);
    expect(pickRows(many, "", { extra }).rows.slice(0, 2).map((row) => row.label)).toEqual(["The stream's branch", "Every topic"]);
  });
});

describe("branch card", () => {
  it("opens below the button when there is room, else above it, inside the window", () => {
    const view = { width: 1000, height: 800 };
    const cases: { button: { left: number; top: number; bottom: number; width: number }; place: object }[] = [
      { button: { left: 100, top: 100, bottom: 130, width: 200 }, place: { left: 100, width: 340, top: 134, maxHeight: 420 } },
      // 300 below is enough although more is above.
      { button: { left: 100, top: 458, bottom: 488, width: 400 }, place: { left: 100, width: 400, top: 492, maxHeight: 300 } },
      { button: { left: 900, top: 600, bottom: 630, width: 80 }, place: { left: 652, width: 340, bottom: 204, maxHeight: 420 } },
      { button: { left: -20, top: 10, bottom: 40, width: 2000 }, place: { left: 8, width: 984, top: 44, maxHeight: 420 } },
    ];
    for (const c of cases) expect(cardPlace(c.button, view)).toEqual(c.place);
  });

  it("names its list after the label", () => {
    expect(listId("Start from")).toBe("branches-start-from");
    expect(listId("Land on: target")).toBe("branches-land-on-target");
  });
});
