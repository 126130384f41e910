// What the viewer's cards can do about one line: comment on it through the
// comment commands, and ask why it reads as it does. Every comment command loads
// the stream's events again, so the transcript and the review bar show it.

import { useEffect, useMemo, useRef, useState } from "react";

import type { AppModel, PlanEntryData } from "../model/app";
import { loadPlan } from "../stream/plan";
import type { ChangesTarget } from "../model/changes";
import { keepIfEqual } from "../model/pacing";
import { askingOf, type Asking } from "./asking";
import { asComments, forStep, threadsOf, type CommentView, type Thread } from "./comments";
import type { CardComments } from "./CommentThreads";
import type { Entry } from "./entries";
import type { AskWhy, LineWhy } from "./WhyLineCard";
import type { FileOrigins } from "./OriginCards";
import { madeByOf } from "./origins";
import type { DiffView, StepView } from "./types";

export interface CardReview {
  // The files with comments, for the list's filter.
  commented: Set<string>;
  commentsFor(entry: Entry): CardComments | null;
  whyFor(entry: Entry, history?: () => void): AskWhy | null;
  originsFor(entry: Entry): FileOrigins | null;
}

export function useCardReview(model: AppModel, target: ChangesTarget): CardReview {
  const { backend, content, errors, nav, account, changes, reveal } = model;
  const stream = target.stream;
  // The whole stream is read while its changes are shown, for who made each file.
  const wantWhole = content.wantWhole;
  const reads = stream !== null && content.stream === stream && !!backend.streamEvents;
  useEffect(() => {
    if (!reads) return;
    wantWhole(stream);
    return () => wantWhole(null);
  }, [reads, stream, wantWhole]);
  const whole = reads ? content.whole : null;
  const listed = stream !== null && content.stream === stream ? content.comments : null;
  const threads = useMemo(() => threadsOf(asComments(listed)), [listed]);
  // What the agent is asked about now; the same record while that is unchanged, as the agent's text arrives in many pieces.
  const shownEvents = stream !== null && content.stream === stream ? (whole ?? content.events) : null;
  const liveBlocks = stream !== null && content.stream === stream ? content.live : null;
  const askedBefore = useRef<Record<string, Asking>>({});
  const asking = useMemo(() => {
    const now = keepIfEqual(askedBefore.current, shownEvents ? askingOf(shownEvents, liveBlocks ?? []) : {});
    askedBefore.current = now;
    return now;
  }, [shownEvents, liveBlocks]);
  // Each turn's diff is read once, for the rows its kept answer speaks of.
  const turnDiffs = useState(() => new Map<string, Promise<DiffView | null>>())[0];
  const explainKnown = stream !== null && content.stream === stream ? content.explainKnown : null;
  const about = nav.streams.find((one) => one.id === stream)?.title || null;
  // The plan and the steps are read once per panel, when a card first needs them.
  const latest = useRef({ streams: nav.streams, content });
  latest.current = { streams: nav.streams, content };
  const panelReads = useMemo(() => {
    let plan: Promise<PlanEntryData[]> | null = null;
    let steps: Promise<StepView[]> | null = null;
    const { streamEvents, streamSteps } = backend;
    return {
      plan:
        streamEvents && stream !== null
          ? () => (plan ??= loadPlan(backend, stream, latest.current.streams, latest.current.content).catch(() => []))
          : undefined,
      steps: streamSteps && stream !== null ? () => (steps ??= streamSteps(stream) as Promise<StepView[]>) : undefined,
    };
  }, [backend, stream]);

  return useMemo(() => {
    const byPath = new Map<string, Thread[]>();
    for (const thread of threads) byPath.set(thread.comment.anchor.path, [...(byPath.get(thread.comment.anchor.path) ?? []), thread]);
    const { addComment, editComment, deleteComment, resolveComment, replyComment, askAboutComment, whyLine } = backend;
    const run = (task: (stream: string) => Promise<unknown>) =>
      stream === null
        ? Promise.resolve(false)
        : errors.guard(async () => {
            await task(stream);
            await content.reloadEvents(stream);
          });

    // One record per card while nothing changed, so that a card drawn again gets the same one.
    const made = new Map<string, CardComments>();
    const commentsFor = (entry: Entry): CardComments | null => {
      if (!backend.listComments) return null;
      const known = made.get(entry.key);
      if (known) return known;
      const diff = entry.step?.diff ?? target.diff;
      const card: CardComments = {
        threads: forStep(byPath.get(entry.file.path) ?? [], entry.step),
        asking,
        me: account.me,
        place: stream !== null && diff ? { turn: entry.step?.turn ?? target.turn, from: diff.from, to: diff.to } : null,
        add: addComment
          ? (anchor, body, ask) =>
              run(async (id) => {
                const made = (await addComment(id, anchor, body)) as CommentView;
                if (ask && askAboutComment) await askAboutComment(id, made.id, "");
              })
          : undefined,
        edit: editComment && ((comment, body) => run((id) => editComment(id, comment, body))),
        remove: deleteComment && ((comment) => run((id) => deleteComment(id, comment))),
        resolve: resolveComment && ((comment, resolved) => run((id) => resolveComment(id, comment, resolved))),
        reply: replyComment
          ? (parent, body, ask) => run((id) => (ask && askAboutComment ? askAboutComment(id, parent, body) : replyComment(id, parent, body)))
          : undefined,
        ask: askAboutComment && ((comment) => run((id) => askAboutComment(id, comment, ""))),
      };
      made.set(entry.key, card);
      return card;
    };

    const whyMade = new Map<string, AskWhy>();
    const whyFor = (entry: Entry, history?: () => void): AskWhy | null => {
      if (!whyLine || stream === null) return null;
      const key = entry.key + (history ? "\0history" : "");
      const known = whyMade.get(key);
      if (known) return known;
      const { file } = entry;
      const why: AskWhy = {
        ask: (line, text) => whyLine(stream, file.oldPath ?? file.path, line, text, file.submodule ?? undefined) as Promise<LineWhy>,
        openStream: (other) => nav.openStream(other),
        history,
      };
      whyMade.set(key, why);
      return why;
    };

    const originsMade = new Map<string, FileOrigins>();
    const originsFor = (entry: Entry): FileOrigins | null => {
      // A step's card, or a single turn's diff, has its one turn or hand edit; a commit's step has none in the stream.
      const own = target.turn !== null ? { turn: target.turn, event: null } : entry.step && entry.step.kind !== "commit" ? { turn: entry.step.turn, event: entry.step.event } : null;
      if (!whole || stream === null || (entry.step && !own) || (!own && target.scope === null)) return null;
      const path = entry.file.path;
      const cardKey = (entry.step?.key ?? "") + "\0" + path;
      let origins = originsMade.get(cardKey);
      if (!origins) {
        const records = madeByOf(whole, path).filter(
          (made) => !own || (own.turn !== null ? made.turn === own.turn : made.turn === null && made.event === own.event),
        );
        const { streamDiff, explainChange } = backend;
        const turnPatch = async (turn: string) => {
          let diff = turnDiffs.get(stream + "\0" + turn);
          if (!diff) turnDiffs.set(stream + "\0" + turn, (diff = streamDiff ? (streamDiff(stream, turn, null) as Promise<DiffView>).catch(() => null) : Promise.resolve(null)));
          return (await diff)?.files.find((file) => file.path === path)?.patch ?? "";
        };
        const files = ((entry.step?.diff ?? target.diff)?.files ?? []).map(({ path, patch }) => ({ path, patch }));
        origins = {
          path,
          records,
          files,
          plan: panelReads.plan,
          own: own ?? undefined,
          openPlan: (entry) => {
            if (entry.stream !== stream) return nav.openStream(entry.stream);
            changes.tuck();
            reveal.bringUp(entry.event, entry.turn);
          },
          why: {
            files,
            plan: panelReads.plan,
            // The card's own step made every line: the stream's steps are not needed.
            steps: own ? undefined : panelReads.steps,
            path,
            about,
            kept: explainKnown ?? new Map(),
            records,
            turnPatch,
            ask: explainChange
              ? async (key, question) => {
                  const answer = String(await explainChange(stream, key, question));
                  void content.reloadEvents(stream).catch(() => undefined);
                  return answer;
                }
              : undefined,
          },
          goTo: (made) => {
            changes.tuck();
            reveal.bringUp(made.event, made.turn);
          },
        };
        originsMade.set(cardKey, origins);
      }
      return origins;
    };

    return { commented: new Set(byPath.keys()), commentsFor, whyFor, originsFor };
  }, [threads, asking, backend, stream, target.diff, target.turn, target.scope, account.me, errors, content, nav, whole, changes, reveal, turnDiffs, explainKnown, about, panelReads]);
}
