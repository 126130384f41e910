// One check with all its looks: the verdict on top, each look below.

import type { EventView } from "../../model/types";
import { Entry, type Mark } from "./Entry";
import { gateState } from "./EventEntry";
import type { CheckRun, TranscriptItem } from "./items";
import { MarkdownText } from "./MarkdownText";
import { Fold, HashChip } from "./parts";
import type { CheckRow, ToolGroupView } from "./rows";
import { clockTime, dataOf, firstLine, shortHash, textOf } from "./text";
import { ToolGroup } from "./ToolGroup";

function checkState(row: CheckRow, result: EventView | null): { text: string; mark: Mark } {
  if (row.running) return { text: "is running", mark: "live" };
  if (result) {
    const data = dataOf(result);
    if (data.verdict === "pending" && data.needsAuthor !== true) return { text: "is pending", mark: "ring" };
    return gateState(data);
  }
  const last = row.item.runs[row.item.runs.length - 1];
  return last.end && !last.result ? { text: "did not report", mark: "fail" } : { text: "is running", mark: "ring" };
}

export function CheckEntry({ row }: { row: CheckRow }) {
  const { item } = row;
  const result = [...item.runs].reverse().find((run) => run.result)?.result ?? null;
  const state = checkState(row, result);
  const head = result ? textOf(dataOf(result).head) : null;
  const detail = result?.detail ?? null;
  return (
    <Entry label="Check" mark={state.mark} className={row.inDetour ? "check-fold in-detour" : "check-fold"} events={item.ids} at={row.at}>
      <Fold
        open={row.running}
        summary={
          <>
            <strong>{item.check}</strong> {state.text}
            {head && !(detail ?? "").includes(shortHash(head)) && (
              <>
                {" on "}
                <HashChip sha={head} />
              </>
            )}
            {item.runs.length > 1 ? ` · looked ${item.runs.length} times` : null}
            {detail ? ` · ${detail}` : null}
          </>
        }
      >
        {item.runs.map((run, at) => (
          <CheckLook key={at} run={run} groups={row.groups} />
        ))}
      </Fold>
    </Entry>
  );
}

function CheckLook({ run, groups }: { run: CheckRun; groups: Record<string, ToolGroupView> }) {
  const error = run.end ? textOf(dataOf(run.end).error) : null;
  const result = run.result ? dataOf(run.result) : null;
  return (
    <div className="check-run">
      <div>
        <time className="muted">{clockTime(run.at)}</time>{" "}
        {run.prompt ? `started by Quorvell on ${run.prompt.author}'s machine` : "looked by the check's own script, without the agent"}
        {run.prompt && dataOf(run.prompt).redoOf ? " · again" : null}
        {result
          ? ` · ${textOf(result.verdict) ?? ""}${run.result?.detail ? `: ${run.result.detail}` : ""}`
          : error !== null
            ? ` · stopped: ${error}`
            : null}
      </div>
      {run.inner.map((inner) => (
        <CheckInner key={inner.key} item={inner} groups={groups} />
      ))}
    </div>
  );
}

function CheckInner({ item, groups }: { item: TranscriptItem; groups: Record<string, ToolGroupView> }) {
  if (item.type === "tools") return groups[item.key] ? <ToolGroup group={groups[item.key]} /> : null;
  if (item.type !== "event" || item.event.reverted) return null;
  if (item.event.kind === "agent_message") return <MarkdownText text={item.event.text} />;
  if (item.event.kind === "thought") {
    return (
      <Fold summary={firstLine(item.event.text)} className="thought">
        <MarkdownText text={item.event.text} />
      </Fold>
    );
  }
  return null;
}
