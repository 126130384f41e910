// The agents' pending permission requests, from their arrival until they close or
// the author answers them.

import { useMemo, useRef, useState } from "react";

import type { Backend, Errors, Permissions } from "../model/app";
import type { HandlerMap } from "../model/hub";
import type { PermissionOption, PermissionRequest } from "../model/types";

export interface AgentNotice {
  stream: string;
  kind: "agent";
  title: string;
  body: string;
}

export interface PermissionsDeps {
  backend: Backend;
  guard: Errors["guard"];
  selected: string | null;
  streamTitle(stream: string): string | null | undefined;
  notify?(notice: AgentNotice): void;
}

const isText = (value: unknown): value is string => typeof value === "string";

// Window payloads arrive untyped; a request without an id or a stream cannot be answered.
export function asRequest(payload: unknown): PermissionRequest | null {
  const r = payload as Record<string, unknown> | null;
  if (!r || !isText(r.id) || !isText(r.stream)) return null;
  const options = Array.isArray(r.options)
    ? r.options.filter((o): o is PermissionOption => !!o && isText((o as PermissionOption).optionId))
    : [];
  return {
    id: r.id,
    stream: r.stream,
    turn: isText(r.turn) ? r.turn : "",
    callId: isText(r.callId) ? r.callId : "",
    title: isText(r.title) ? r.title : "",
    toolKind: isText(r.toolKind) ? r.toolKind : null,
    options,
    plan: isText(r.plan) ? r.plan : null,
  };
}

export function noticeFor(request: PermissionRequest, streamTitle: string | null | undefined): AgentNotice {
  const title = streamTitle || "Untitled stream";
  return {
    stream: request.stream,
    kind: "agent",
    title: (request.plan !== null ? "Your agent has a plan to read: " : "Your agent asks for permission: ") + title,
    body: request.title,
  };
}

export function usePermissions(deps: PermissionsDeps): Permissions {
  const [all, setAll] = useState<PermissionRequest[]>([]);
  const latest = useRef(deps);
  latest.current = deps;

  const on = useMemo<HandlerMap>(
    () => ({
      "permission-request": (message) => {
        const request = asRequest(message.request);
        if (!request) return;
        setAll((old) => {
          const at = old.findIndex((r) => r.id === request.id);
          return at < 0 ? [...old, request] : old.map((r, i) => (i === at ? request : r));
        });
        const { notify, streamTitle } = latest.current;
        notify?.(noticeFor(request, streamTitle(request.stream)));
      },
      "permission-closed": (message) => setAll((old) => (old.some((r) => r.id === message.id) ? old.filter((r) => r.id !== message.id) : old)),
    }),
    [],
  );

  const answer = useMemo(
    () => (id: string, option: string | null) => {
      // Gone from the page at once; the agent side closes it in any case when the turn ends.
      setAll((old) => old.filter((r) => r.id !== id));
      const { guard, backend } = latest.current;
      return guard(() => backend.answerPermission!(id, option));
    },
    [],
  );

  const pending = useMemo(() => all.find((r) => r.stream === deps.selected) ?? null, [all, deps.selected]);
  return useMemo(() => ({ all, pending, answer, on }), [all, pending, answer, on]);
}
