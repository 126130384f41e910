import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { EventView } from "../../model/types";
import type { QuestionState } from "../questions";
import { QuestionsCard } from "./QuestionsCard";
import type { QuestionAnswer } from "./QuestionsCard";
import { StreamQuestions } from "./StreamQuestions";
import { makeModel, makeStream } from "./testModel";

afterEach(cleanup);

const question = (id: string, text: string, choices: string[] = []): QuestionState => ({
  id,
  text,
  choices,
  context: null,
  turn: "t1",
  postedMs: 0,
  state: "open",
  answer: null,
});

function Card({ questions, onSend }: { questions: QuestionState[]; onSend?: (answers: QuestionAnswer[]) => void }) {
  const [answers, setAnswers] = useState<Record<string, string>>({});
  return <QuestionsCard questions={questions} answers={answers} setAnswer={(id, text) => setAnswers((all) => ({ ...all, [id]: text }))} onSend={onSend} sending={false} />;
}

describe("QuestionsCard", () => {
  it("toggles a choice into the answer and lets typing replace it", () => {
    render(<Card questions={[question("q1", "Which database?", ["SQLite", "Postgres"])]} />);
    const field = screen.getByLabelText("Answer: Which database?") as HTMLTextAreaElement;
    const sqlite = screen.getByRole("button", { name: "SQLite" });
    expect(field.placeholder).toBe("Or answer in your own words");

    fireEvent.click(sqlite);
    expect(field.value).toBe("SQLite");
    expect(sqlite.getAttribute("aria-pressed")).toBe("true");
    expect(document.querySelector(".agent-question.answered")).toBeTruthy();

    fireEvent.click(sqlite);
    expect(field.value).toBe("");
    expect(sqlite.getAttribute("aria-pressed")).toBe("false");

    fireEvent.click(screen.getByRole("button", { name: "Postgres" }));
    fireEvent.change(field, { target: { value: "Postgres 16" } });
    expect(screen.getByRole("button", { name: "Postgres" }).getAttribute("aria-pressed")).toBe("false");
  });

  it("counts and sends only the answered questions, in order", () => {
    const onSend = vi.fn();
    render(<Card questions={[question("q1", "Which port?"), question("q2", "Keep the old API?"), question("q3", "Who reviews?")]} onSend={onSend} />);
    expect(screen.getByText("Questions · 3")).toBeTruthy();
    expect(screen.getByLabelText("Questions from the agent: 3 open")).toBeTruthy();
    const send = screen.getByRole("button", { name: "Send answers" });
    expect(send).toHaveProperty("disabled", true);

    fireEvent.change(screen.getByLabelText("Answer: Who reviews?"), { target: { value: " Bo " } });
    fireEvent.change(screen.getByLabelText("Answer: Which port?"), { target: { value: "8080" } });
    fireEvent.change(screen.getByLabelText("Answer: Keep the old API?"), { target: { value: "   " } });
    expect(screen.getByText("2 of 3 answered")).toBeTruthy();

    fireEvent.click(send);
    expect(onSend).toHaveBeenCalledWith([
      { id: "q1", answer: "8080" },
      { id: "q3", answer: "Bo" },
    ]);
  });

  it("sends from an answer field with Ctrl+Enter, but not with nothing answered", () => {
    const onSend = vi.fn();
    render(<Card questions={[question("q1", "Which port?")]} onSend={onSend} />);
    const field = screen.getByLabelText("Answer: Which port?");
    fireEvent.keyDown(field, { key: "Enter", ctrlKey: true });
    expect(onSend).not.toHaveBeenCalled();
    fireEvent.change(field, { target: { value: "8080" } });
    fireEvent.keyDown(field, { key: "Enter", metaKey: true });
    expect(onSend).toHaveBeenCalledTimes(1);
  });

  it("folds a long question behind More", () => {
    const text = "Should the importer keep going when one row of the spreadsheet fails to parse, or stop at once and report it?";
    render(<Card questions={[question("q1", text)]} />);
    expect(screen.queryByRole("button", { name: "Send answers" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "More" }));
    expect(document.querySelector(".question-full")?.textContent).toBe(text);
    fireEvent.click(screen.getByRole("button", { name: "Less" }));
    expect(document.querySelector(".question-full")).toBeNull();
  });
});

describe("StreamQuestions", () => {
  const posted: EventView = {
    id: "e1",
    kind: "agent_question",
    turn: "t1",
    wallMs: 1,
    author: "agent",
    device: "d1",
    seq: 1,
    block: null,
    context: null,
    withheld: false,
    dropped: false,
    reverted: false,
    data: {
      op: "posted",
      questions: [
        { id: "q1", text: "Which port?", choices: [] },
        { id: "q2", text: "Who reviews?", choices: [] },
      ],
    },
  };

  it("sends the answers for the own stream, forgets them and reloads", async () => {
    const answerQuestions = vi.fn(async () => "steered");
    const model = makeModel({ backend: { answerQuestions }, content: { known: [posted] } });
    render(<StreamQuestions model={model} stream={makeStream()} />);
    fireEvent.change(screen.getByLabelText("Answer: Which port?"), { target: { value: "8080" } });
    fireEvent.click(screen.getByRole("button", { name: "Send answers" }));

    await waitFor(() => expect(model.content.reloadEvents).toHaveBeenCalledWith("s1"));
    expect(answerQuestions).toHaveBeenCalledWith("s1", [{ id: "q1", answer: "8080" }]);
    expect((screen.getByLabelText("Answer: Which port?") as HTMLTextAreaElement).value).toBe("");
  });

  it("offers no sending on a teammate's stream, and nothing while the stream loads", () => {
    const model = makeModel({ backend: { answerQuestions: vi.fn() }, content: { known: [posted] } });
    const { rerender } = render(<StreamQuestions model={model} stream={makeStream({ own: false })} />);
    expect(screen.getByText("Questions · 2")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Send answers" })).toBeNull();

    rerender(<StreamQuestions model={{ ...model, content: { ...model.content, loadingStream: "s1" } }} stream={makeStream({ own: false })} />);
    expect(screen.queryByText("Questions · 2")).toBeNull();
  });
});
