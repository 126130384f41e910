// The agent session view of each stream, for the session bar. An own stream with a
// folder that has no view yet gets the preview of the session it would open.

import { useEffect, useMemo, useRef, useState } from "react";

import type { Backend, BatchUpdate, Errors, Sessions } from "../model/app";
import { errorText } from "../model/frame";
import type { HandlerMap } from "../model/hub";
import { keepIfEqual } from "../model/pacing";
import type { SessionView, StreamSummary } from "../model/types";

export interface SessionsDeps {
  backend: Backend;
  errors: Pick<Errors, "guard" | "setError">;
  current: StreamSummary | null;
  batchUpdate: BatchUpdate;
}

type Views = Record<string, SessionView>;

const isView = (value: unknown): value is SessionView =>
  typeof value === "object" && value !== null && typeof (value as SessionView).stream === "string";

function stored(views: Views, stream: string, view: SessionView): Views {
  const old = views[stream];
  const next = old === undefined ? view : keepIfEqual(old, view);
  return next === old ? views : { ...views, [stream]: next };
}

export function useSessions(deps: SessionsDeps): Sessions {
  const [sessions, setSessions] = useState<Views>({});
  const latest = useRef(deps);
  latest.current = deps;
  // Each stream's preview is read once per page life (again only after its view is
  // dropped), and a failure's text is shown once: a program without the command
  // would otherwise put the same text in the error bar on every stream opened.
  const previewed = useRef(new Set<string>());
  const failuresShown = useRef(new Set<string>());

  const { backend, current } = deps;
  const wanted = current !== null && current.own && !!current.repo ? current.id : null;
  const missing = wanted !== null && sessions[wanted] === undefined;
  useEffect(() => {
    if (wanted === null || !missing || !backend.sessionPreview || previewed.current.has(wanted)) return;
    previewed.current.add(wanted);
    backend.sessionPreview(wanted).then(
      (view: unknown) => {
        if (!isView(view)) return;
        // A view that arrived meanwhile is newer than the preview.
        setSessions((old) => (old[wanted] !== undefined ? old : { ...old, [wanted]: view }));
      },
      (error: unknown) => {
        const text = errorText(error);
        if (failuresShown.current.has(text)) return;
        failuresShown.current.add(text);
        latest.current.errors.setError(text);
      },
    );
  }, [backend, wanted, missing]);

  const controls = useMemo(() => {
    const store = (stream: string, view: unknown) => {
      if (isView(view)) setSessions((old) => stored(old, stream, view));
    };
    const on: HandlerMap = {
      "session-changed": (message) => {
        const view = message.session;
        if (isView(view)) latest.current.batchUpdate(() => store(view.stream, view));
      },
    };
    return {
      on,
      dropSession(stream: string) {
        previewed.current.delete(stream);
        setSessions((old) => {
          if (old[stream] === undefined) return old;
          const rest = { ...old };
          delete rest[stream];
          return rest;
        });
      },
      setOption(id: string, value: unknown) {
        const { errors, backend: b, current: c } = latest.current;
        return errors.guard(async () => {
          if (!c) return;
          store(c.id, await b.setAgentOption!(c.id, id, value));
        });
      },
      setAgent(stream: string, agent: string) {
        const { errors, backend: b } = latest.current;
        return errors.guard(async () => store(stream, await b.setAgent!(stream, agent)));
      },
      setAgents(agents: SessionView["agents"]) {
        setSessions((old) => {
          let changed = false;
          const next: Views = {};
          for (const [stream, view] of Object.entries(old)) {
            next[stream] = keepIfEqual(view, { ...view, agents });
            changed ||= next[stream] !== view;
          }
          return changed ? next : old;
        });
      },
    };
  }, []);

  return useMemo(() => ({ sessions, ...controls }), [sessions, controls]);
}
