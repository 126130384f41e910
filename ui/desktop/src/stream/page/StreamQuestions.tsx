// The questions card of the open stream: its open questions and the answers typed
// so far, kept while the stream is shown.

import { useMemo, useState } from "react";
import type { AppModel } from "../../model/app";
import type { StreamSummary } from "../../model/types";
import { openQuestions } from "../questions";
import { QuestionsCard } from "./QuestionsCard";
import type { QuestionAnswer } from "./QuestionsCard";

export function StreamQuestions({ model, stream }: { model: AppModel; stream: StreamSummary }) {
  const { content, backend, errors } = model;
  const [answers, setAnswers] = useState<Record<string, string>>({});
  const [sending, setSending] = useState(false);
  const questions = useMemo(() => openQuestions(content.known), [content.known]);

  if (content.loadingStream === stream.id || questions.length === 0) return null;

  const answerQuestions = backend.answerQuestions;
  const onSend =
    stream.own && answerQuestions
      ? async (sent: QuestionAnswer[]) => {
          setSending(true);
          const ok = await errors.guard(() => answerQuestions(stream.id, sent));
          setSending(false);
          if (!ok) return;
          setAnswers((all) => {
            const left = { ...all };
            for (const { id } of sent) delete left[id];
            return left;
          });
          await errors.guard(() => content.reloadEvents(stream.id));
        }
      : undefined;

  return (
    <QuestionsCard
      questions={questions}
      answers={answers}
      setAnswer={(id, text) => setAnswers((all) => ({ ...all, [id]: text }))}
      onSend={onSend}
      sending={sending}
    />
  );
}
