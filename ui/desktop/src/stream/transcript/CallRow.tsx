// One tool call inside a tool group: its state, what it was asked to do and what it printed.

import type { ShownCall } from "./calls";
import { DiffView } from "./DiffView";
import { OutputView } from "./OutputView";
import { Fold, Spinner, useTick, Withheld } from "./parts";
import { callState, elapsed, isSubagent, plural, textOf, type CallState } from "./text";

export const callKey = (call: ShownCall) => (call.standIn ? call.callId + ":here" : call.callId);

export function CallMark({ state }: { state: CallState }) {
  if (state === "running") return <Spinner />;
  if (state === "failed") return <span className="call-mark failed">✗</span>;
  if (state === "done") return <span className="call-mark done">✓</span>;
  return (
    <span className="call-mark stopped" title="No result was recorded; the turn ended first">
      …
    </span>
  );
}

export function CallRow({ call, turnOpen }: { call: ShownCall; turnOpen: boolean }) {
  const state = callState(call, turnOpen);
  useTick(state === "running");
  return (
    <div className={`call ${state}`}>
      <div className="call-head">
        <CallMark state={state} /> <span className="call-kind">{call.kind ?? "tool"}</span> <span className="call-title">{call.title}</span>
        {state === "running" && <span className="muted"> running · {elapsed(Date.now() - call.startedMs)}</span>}
        {call.permission && <span className="muted"> · {call.permission}</span>}
        <Withheld shown={call.withheld} />
      </div>
      <CallWork call={call} />
      {call.output && <OutputView text={call.output} truncated={call.truncated} />}
    </div>
  );
}

const isBlank = (value: unknown) => value === null || value === undefined || value === "" || (typeof value === "object" && Object.keys(value).length === 0);
const isPlain = (value: unknown) => typeof value !== "object";
const shownValue = (value: unknown) => (typeof value === "string" ? value : JSON.stringify(value));

function CallWork({ call }: { call: ShownCall }) {
  if (call.diffs.length > 0) {
    return (
      <>
        {call.diffs.map((diff, at) => (
          <DiffView key={at} path={diff.path} oldText={diff.oldText} newText={diff.newText} />
        ))}
      </>
    );
  }
  const input = call.input;
  if (isBlank(input)) return null;
  if (typeof input !== "object" || Array.isArray(input)) {
    return (
      <Fold summary="Input" className="call-input">
        <pre>{shownValue(input)}</pre>
      </Fold>
    );
  }
  const fields = input as Record<string, unknown>;
  const command = textOf(fields.command);
  if (command !== null) {
    const description = textOf(fields.description);
    return (
      <div className="call-command">
        {description && <div className="muted">{description}</div>}
        <pre>$ {command}</pre>
      </div>
    );
  }
  const path = textOf(fields.file_path) ?? textOf(fields.path) ?? textOf(fields.notebook_path);
  if (typeof fields.new_string === "string" && path !== null) return <DiffView path={path} oldText={textOf(fields.old_string)} newText={fields.new_string} />;
  const entries = Object.entries(fields).filter(([, value]) => !isBlank(value));
  if (entries.length === 0) return null;
  if (entries.every(([, value]) => isPlain(value) && shownValue(value).length < 200)) {
    return (
      <dl className="call-input">
        {entries.map(([key, value]) => (
          <div key={key}>
            <dt>{key}</dt>
            <dd>{shownValue(value)}</dd>
          </div>
        ))}
      </dl>
    );
  }
  return (
    <Fold summary="Input" className="call-input">
      <pre>{JSON.stringify(input, null, 2)}</pre>
    </Fold>
  );
}

// Subagents hold subagents only a few levels deep; a deeper chain is a loop in the record.
const DEEPEST = 8;

export function SubagentRow({ call, calls, turnOpen, depth = 0 }: { call: ShownCall; calls: readonly ShownCall[]; turnOpen: boolean; depth?: number }) {
  const state = callState(call, turnOpen);
  const steps = depth < DEEPEST ? calls.filter((step) => step !== call && step.parentCall === call.callId) : [];
  return (
    <Fold
      className={`subagent ${state}`}
      open={state === "running"}
      summary={
        <>
          <CallMark state={state} /> subagent <span className="call-title">{call.title || "Task"}</span> <span className={`badge ${state}`}>{state}</span>{" "}
          <span className="steps">
            {plural(steps.length, "step")}
            {call.standIn ? " here · started earlier" : ""}
          </span>
        </>
      }
    >
      {steps.map((step) =>
        isSubagent(step) ? (
          <SubagentRow key={callKey(step)} call={step} calls={calls} turnOpen={turnOpen} depth={depth + 1} />
        ) : (
          <CallRow key={callKey(step)} call={step} turnOpen={turnOpen} />
        ),
      )}
      {call.output && <OutputView text={call.output} truncated={call.truncated} />}
    </Fold>
  );
}
