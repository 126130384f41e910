// The agent's questions as the transcript records them: when posted, and those
// still open when it finished.

import { Entry } from "./Entry";
import { Chip } from "./parts";
import type { QuestionsRow } from "./rows";
import { dataOf } from "./text";

export function QuestionsEntry({ row }: { row: QuestionsRow }) {
  const { event, questions } = row;
  const detour = row.inDetour ? " in-detour" : "";
  if (dataOf(event).op === "moved") {
    return (
      <Entry label="Open" mark="buoy" className={"questions-entry moved" + detour} events={[event.id]} at={event.wallMs}>
        <p>Still open when the agent finished: answer them by replying</p>
        <ol>
          {questions.map((question) => (
            <li key={question.id}>
              <strong>{question.text}</strong>
              {question.state === "answered" ? ` · answered: ${question.answer}` : null}
              {question.choices.length > 0 && (
                <span className="choices">
                  {question.choices.map((choice) => (
                    <Chip key={choice}>{choice}</Chip>
                  ))}
                </span>
              )}
              {question.context && <div className="muted">{question.context}</div>}
            </li>
          ))}
        </ol>
      </Entry>
    );
  }
  return (
    <Entry label="Asks" mark="buoy" className={"questions-entry" + detour} events={[event.id]} at={event.wallMs}>
      <p>The agent asks, and goes on with what does not need the answers</p>
      <ul>
        {questions.map((question) => (
          <li key={question.id}>
            {question.text} ·{" "}
            {question.state === "answered"
              ? `answered: ${question.answer}`
              : question.state === "moved"
                ? "in the agent's final answer"
                : "waiting on the Questions card"}
          </li>
        ))}
      </ul>
    </Entry>
  );
}
