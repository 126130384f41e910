// The agent's open questions as a drop-down card, answered together in one message.

import { useState } from "react";
import type { KeyboardEvent } from "react";
import type { QuestionState } from "../questions";

export interface QuestionAnswer {
  id: string;
  answer: string;
}

export interface QuestionsCardProps {
  questions: QuestionState[];
  answers: Record<string, string>;
  setAnswer(id: string, text: string): void;
  // Absent when the answers cannot be sent from here.
  onSend?(answers: QuestionAnswer[]): void;
  sending: boolean;
}

const isAnswered = (text: string | undefined) => (text ?? "").trim() !== "";

// The filled-in answers, trimmed, in the card's order.
export function answersToSend(questions: readonly QuestionState[], answers: Record<string, string>): QuestionAnswer[] {
  return questions.filter((q) => isAnswered(answers[q.id])).map((q) => ({ id: q.id, answer: answers[q.id].trim() }));
}

export function QuestionsCard({ questions, answers, setAnswer, onSend, sending }: QuestionsCardProps) {
  const count = questions.length;
  const toSend = answersToSend(questions, answers);
  const send = () => {
    if (onSend && toSend.length > 0 && !sending) onSend(toSend);
  };

  return (
    <details className="menu questions-menu">
      <summary aria-label={"Questions from the agent: " + count + " open"}>
        <span className="question-mark" aria-hidden="true">
          ?
        </span>
        {"Questions · " + count}
      </summary>
      <section className="menu-card questions-card" aria-label="The agent's questions">
        <header className="questions-head">
          <strong>Questions</strong>
          <span className="muted">{toSend.length + " of " + count + " answered"}</span>
        </header>
        <p className="muted questions-note">
          The agent goes on with what does not need the answers. Those still open when it finishes move into its final answer.
        </p>
        <ol className="questions-list">
          {questions.map((question) => (
            <QuestionRow key={question.id} question={question} answer={answers[question.id] ?? ""} setAnswer={setAnswer} onSend={send} />
          ))}
        </ol>
        {onSend && (
          <footer className="questions-foot">
            <span className="muted">Sent together, as one message</span>
            <button type="button" className="primary" disabled={toSend.length === 0 || sending} onClick={send}>
              {sending ? "Sending…" : "Send answers"}
            </button>
          </footer>
        )}
      </section>
    </details>
  );
}

interface RowProps {
  question: QuestionState;
  answer: string;
  setAnswer(id: string, text: string): void;
  onSend(): void;
}

function QuestionRow({ question, answer, setAnswer, onSend }: RowProps) {
  const [full, setFull] = useState(false);
  const { id, text, choices, context } = question;
  const long = text.length > 90;

  function onKeyDown(event: KeyboardEvent<HTMLTextAreaElement>) {
    if (event.key !== "Enter" || !(event.ctrlKey || event.metaKey)) return;
    event.preventDefault();
    onSend();
  }

  return (
    <li className={"agent-question" + (isAnswered(answer) ? " answered" : "")}>
      <div className="question-line">
        <span className="question-text" title={text}>
          {text}
        </span>
        {long && (
          <button type="button" className="link" aria-expanded={full} onClick={() => setFull(!full)}>
            {full ? "Less" : "More"}
          </button>
        )}
      </div>
      {long && full && <p className="question-full">{text}</p>}
      {context && <p className="question-context muted">{context}</p>}
      {choices.length > 0 && (
        <div className="question-choices">
          {choices.map((choice) => (
            <button
              key={choice}
              type="button"
              className="choice"
              aria-pressed={answer === choice}
              onClick={() => setAnswer(id, answer === choice ? "" : choice)}
            >
              {choice}
            </button>
          ))}
        </div>
      )}
      <textarea
        className="question-answer"
        aria-label={"Answer: " + text}
        rows={1}
        value={answer}
        placeholder={choices.length > 0 ? "Or answer in your own words" : "Your answer"}
        onChange={(event) => setAnswer(id, event.target.value)}
        onKeyDown={onKeyDown}
      />
    </li>
  );
}
