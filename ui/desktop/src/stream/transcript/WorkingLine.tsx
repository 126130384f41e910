// The line at the end while a turn runs: how long it has run, what it does now,
// and a word when the agent has gone quiet.

import { Entry } from "./Entry";
import { LogTail } from "./LogTail";
import { OneLineCode, Spinner, useTick } from "./parts";
import type { WorkingRow } from "./rows";
import { elapsed } from "./text";

// Past this silence the agent may be stuck.
const QUIET_MS = 120_000;

export function WorkingLine({ row }: { row: WorkingRow }) {
  useTick(true);
  const now = Date.now();
  const heard = row.heardMs ?? row.sinceMs;
  return (
    <Entry label="Agent" mark="live" className="working">
      <div className="working-line">
        <Spinner /> working{row.sinceMs === null ? "…" : ` · ${elapsed(now - row.sinceMs)}`}
        {row.running?.detail && (
          <>
            {" · "}
            <OneLineCode text={row.running.detail} />
          </>
        )}
        {heard !== null && now - heard > QUIET_MS && (
          <span className="warn">
            {" "}
            · nothing from the agent for {elapsed(now - heard)}. If it is stuck, Stop agent ends the turn and keeps what it wrote.
          </span>
        )}
      </div>
      {row.running?.log && <LogTail log={row.running.log} lines={row.running.tail} />}
    </Entry>
  );
}
