// A plan the agent proposes, with the author's choice while the agent waits for it.

import type { PermissionOption } from "../../model/types";
import type { TranscriptActions } from "./actions";
import { Entry, type Mark } from "./Entry";
import { MarkdownText } from "./MarkdownText";
import { Fold } from "./parts";
import type { PlanRow } from "./rows";
import { planTitle } from "./text";

const allows = (option: PermissionOption) => option.kind.startsWith("allow");

function planState(row: PlanRow): { status: string; mark: Mark } {
  if (row.waiting) return { status: "waits for your choice", mark: "live" };
  const decision = row.item?.decision ?? null;
  if (decision === null) return { status: "", mark: "ring" };
  if (decision === "cancelled") return { status: "the turn ended before a choice", mark: "quiet" };
  const chosen = row.item?.choice || decision;
  return decision.startsWith("allow") ? { status: `went ahead: ${chosen}`, mark: "filled" } : { status: `not taken: ${chosen}`, mark: "quiet" };
}

export function PlanEntry({ row, actions }: { row: PlanRow; actions: TranscriptActions }) {
  const { status, mark } = planState(row);
  const options = row.waiting ? [...row.waiting.options.filter(allows), ...row.waiting.options.filter((option) => !allows(option))] : [];
  return (
    <Entry label="Plan" mark={mark} className={row.inDetour ? "plan in-detour" : "plan"} turn={row.turn} events={row.ids} at={row.at}>
      <Fold className="plan-card" open={row.waiting !== null} summary={planTitle(row.plan) + (status ? ` · ${status}` : "")}>
        <MarkdownText text={row.plan} />
      </Fold>
      {row.waiting && (
        <div className="plan-choice" role="group" aria-label="What to do with the plan">
          <p>The agent waits for your choice before it goes on.</p>
          {options.map((option, at) => (
            <button
              type="button"
              key={option.optionId}
              className={at === 0 && allows(option) ? "primary" : undefined}
              onClick={() => actions.props().plan?.answer(option.optionId)}
            >
              {option.name}
            </button>
          ))}
        </div>
      )}
    </Entry>
  );
}
