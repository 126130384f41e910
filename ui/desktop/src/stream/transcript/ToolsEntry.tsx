// The transcript entry of a run of tool calls.

import { Entry } from "./Entry";
import { Withheld } from "./parts";
import type { ToolsRow } from "./rows";
import { ToolGroup } from "./ToolGroup";

export function ToolsEntry({ row }: { row: ToolsRow }) {
  return (
    <Entry label="Agent" className={row.inDetour ? "tools in-detour" : "tools"} events={row.ids}>
      <ToolGroup group={row} />
      <Withheld shown={row.run.calls[0]?.withheld ?? false} />
    </Entry>
  );
}
