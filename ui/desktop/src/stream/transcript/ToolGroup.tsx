// A run of tool calls as one line that opens onto its calls.

import { CallRow, callKey, SubagentRow } from "./CallRow";
import { Fold, OneLineCode, Spinner, useTick } from "./parts";
import type { ToolGroupView } from "./rows";
import { elapsed, isSubagent, plural, topLevelCalls } from "./text";

export function ToolGroup({ group }: { group: ToolGroupView }) {
  const { run, summary, note, turnOpen } = group;
  const running = turnOpen ? run.calls.filter((call) => call.status === null) : [];
  useTick(running.length > 0);
  if (run.calls.some((call) => call.dropped)) {
    return (
      <div className="tool-line">
        {note ?? plural(run.calls.length, "tool call")}{" "}
        <span className="tag" title="The team server's retention dropped the details of these steps">
          details not kept
        </span>
      </div>
    );
  }
  const failed = run.calls.some((call) => call.status === "failed");
  const last = running[running.length - 1];
  const steps = run.calls.filter((call) => !call.standIn).length;
  const className = ["tool-group", failed && "failed", running.length > 0 && "running"].filter(Boolean).join(" ");
  return (
    <Fold
      className={className}
      summary={
        <>
          <span className="tool-summary">
            {last ? (
              <>
                <Spinner /> Running <OneLineCode text={last.title || last.kind || "a tool"} /> · {elapsed(Date.now() - last.startedMs)}
              </>
            ) : (
              summary
            )}
          </span>{" "}
          <span className="steps">{plural(steps, "step")}</span>
        </>
      }
    >
      {topLevelCalls(run.calls).map((call) =>
        isSubagent(call) ? (
          <SubagentRow key={callKey(call)} call={call} calls={run.calls} turnOpen={turnOpen} />
        ) : (
          <CallRow key={callKey(call)} call={call} turnOpen={turnOpen} />
        ),
      )}
    </Fold>
  );
}
