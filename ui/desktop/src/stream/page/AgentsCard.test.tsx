import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { AgentRunView } from "../agents";
import { run } from "../testRuns";
import { AgentsCard } from "./AgentsCard";

afterEach(cleanup);

const earlier = (count: number): AgentRunView[] =>
  Array.from({ length: count }, (_, n) => run({ name: "run " + n, call: "c" + n, turn: "t" + n }));

const shownRuns = () => document.querySelectorAll(".agent-run").length;

describe("AgentsCard", () => {
  it("says so when the agent ran none", () => {
    render(<AgentsCard agents={[]} />);
    expect(screen.getByLabelText("Subagents: Agents")).toBeTruthy();
    expect(screen.getByText(/has not run any agents yet/)).toBeTruthy();
  });

  it("folds the earlier runs behind a button only while some run works", () => {
    const { rerender } = render(<AgentsCard agents={earlier(5)} />);
    expect(shownRuns()).toBe(5);
    expect(screen.queryByText(/^Earlier/)).toBeNull();

    rerender(<AgentsCard agents={[run({ state: "running", endedMs: null, name: "live" }), ...earlier(5)]} />);
    expect(screen.getByText("1 agent working")).toBeTruthy();
    expect(screen.getByText("Working")).toBeTruthy();
    expect(shownRuns()).toBe(1);
    fireEvent.click(screen.getByText("Earlier 5"));
    expect(shownRuns()).toBe(6);
  });

  it("shows earlier runs twenty at a time", () => {
    render(<AgentsCard agents={earlier(45)} />);
    expect(shownRuns()).toBe(20);
    fireEvent.click(screen.getByText("Show 20 more"));
    expect(shownRuns()).toBe(40);
    fireEvent.click(screen.getByText("Show 5 more"));
    expect(shownRuns()).toBe(45);
    expect(screen.queryByText(/^Show/)).toBeNull();
  });

  it("opens one fold of a run at a time and shows a run's event", () => {
    const onShow = vi.fn();
    const shown = run({ name: "reader-1", event: "e1", task: "Read part 1", result: "part 1 is read" });
    render(<AgentsCard agents={[shown, run({ name: "no event" })]} onShow={onShow} />);
    fireEvent.click(screen.getByText("Task"));
    expect(screen.getByText("Read part 1")).toBeTruthy();
    fireEvent.click(screen.getByText("Result"));
    expect(screen.queryByText("Read part 1")).toBeNull();
    expect(screen.getByText("part 1 is read")).toBeTruthy();
    fireEvent.click(screen.getByTitle("reader-1: show it in the stream"));
    expect(onShow).toHaveBeenCalledWith(shown);
    expect(screen.queryByTitle("no event: show it in the stream")).toBeNull();
  });
});
