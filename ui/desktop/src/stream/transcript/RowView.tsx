// Draws one row of the transcript. Rows are memoised on their content, so a
// reload that leaves a row as it was leaves its entry alone.

import { memo } from "react";

import type { TranscriptActions } from "./actions";
import { ArmedLine } from "./ArmedLine";
import { BackgroundLine } from "./BackgroundLine";
import { CheckEntry } from "./CheckEntry";
import { CommentEntry } from "./CommentEntry";
import { DetourEntry } from "./DetourEntry";
import { Entry } from "./Entry";
import { EventEntry } from "./EventEntry";
import { FailedTurnEntry } from "./FailedTurnEntry";
import { LiveEntry } from "./LiveEntry";
import { PlanEntry } from "./PlanEntry";
import { PromptEntry } from "./PromptEntry";
import { QuestionsEntry } from "./QuestionsEntry";
import { RequestCard } from "./RequestCard";
import type { EditedRow, TailRow, TranscriptRow } from "./rows";
import { sameValue } from "./same";
import { ToolsEntry } from "./ToolsEntry";
import { TurnEndEntry } from "./TurnEndEntry";
import { WorkingLine } from "./WorkingLine";

interface Props {
  row: TranscriptRow | TailRow;
  actions: TranscriptActions;
}

function Row({ row, actions }: Props) {
  switch (row.type) {
    case "day":
      return <li className="log-day">{row.text}</li>;
    case "event":
      return <EventEntry event={row.event} className={row.inDetour ? "in-detour" : undefined} actions={actions} />;
    case "prompt":
      return <PromptEntry row={row} actions={actions} />;
    case "comment":
      return <CommentEntry row={row} actions={actions} />;
    case "questions":
      return <QuestionsEntry row={row} />;
    case "request":
      return <RequestCard row={row} actions={actions} />;
    case "turnEnd":
      return <TurnEndEntry row={row} actions={actions} />;
    case "tools":
      return <ToolsEntry row={row} />;
    case "plan":
      return <PlanEntry row={row} actions={actions} />;
    case "check":
      return <CheckEntry row={row} />;
    case "detour":
      return <DetourEntry row={row} actions={actions} />;
    case "edited":
      return <EditEntry row={row} />;
    case "branch":
      return (
        <Entry label="Branch" mark="quiet" className={row.inDetour ? "in-detour" : undefined} events={row.ids} at={row.at}>
          Took the branch over from its earlier step, with {row.count === 1 ? "its commit" : `its ${row.count} commits`}
        </Entry>
      );
    case "stream":
      return (
        <Entry label="Stream" mark="quiet" className={row.inDetour ? "in-detour" : undefined} events={row.ids} at={row.at}>
          {row.renamed ? `Renamed to “${row.title}”` : `${row.author} started ${row.title ? `“${row.title}”` : "the stream"}`}
        </Entry>
      );
    case "live":
      return <LiveEntry block={row.block} />;
    case "working":
      return <WorkingLine row={row} />;
    case "armed":
      return <ArmedLine activity={row.activity} />;
    case "failed":
      return <FailedTurnEntry row={row} actions={actions} />;
    case "background":
      return (
        <Entry label="Agent" mark="ring" className="background">
          <BackgroundLine activity={row.activity} />
        </Entry>
      );
  }
}

function EditEntry({ row }: { row: EditedRow }) {
  const { event, files } = row.item;
  return (
    <Entry label="Edit" mark="quiet" className={row.inDetour ? "in-detour" : undefined} events={row.ids} at={row.at}>
      {event.author} changed {files.length > 0 ? files.join(", ") : "files"} outside the agent
    </Entry>
  );
}

export const RowView = memo(Row, (before, after) => before.actions === after.actions && sameValue(before.row, after.row));
