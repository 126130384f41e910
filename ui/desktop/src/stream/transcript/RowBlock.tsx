// A block of transcript rows, drawn as one item of the transcript's list that
// holds a list of its entries. A block whose rows are the same objects as
// before is left alone without looking into them.

import { memo } from "react";

import type { TranscriptActions } from "./actions";
import type { TranscriptRow } from "./rows";
import { RowView } from "./RowView";

interface Props {
  rows: readonly TranscriptRow[];
  actions: TranscriptActions;
}

function Block({ rows, actions }: Props) {
  return (
    <li className="log-block">
      <ol className="log-rows">
        {rows.map((row) => (
          <RowView key={row.key} row={row} actions={actions} />
        ))}
      </ol>
    </li>
  );
}

export const RowBlock = memo(
  Block,
  (before, after) => before.actions === after.actions && before.rows.length === after.rows.length && before.rows.every((row, at) => row === after.rows[at]),
);
