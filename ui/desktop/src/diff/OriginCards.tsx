// Where a change came from: the made-by card of a file and the card behind one
// hunk. Until the agent is asked for a reason per group of lines, the agent's
// own words stand in for it: what it said right before the edit, and its answer.

import type { ReactNode } from "react";

import { clockTime } from "../stream/transcript/text";
import { firstLine, type Edit, type MadeBy } from "./origins";

// A file's makers and where going to one of them leads.
export interface FileOrigins {
  records: MadeBy[];
  goTo?(made: MadeBy): void;
}

function Card({ name, onClose, children }: { name: string; onClose(): void; children: ReactNode }) {
  return (
    <section className="origin-card" role="region" aria-label={name}>
      <button type="button" className="link close" aria-label="Close" onClick={onClose}>
        ×
      </button>
      {children}
    </section>
  );
}

function how(made: MadeBy, edit: Edit | null): string {
  if (made.turn === null) return `${made.by}, between turns`;
  const doing = edit?.title || (made.source === "process" ? "a command" : made.source === "human" ? "by hand" : "the agent's edit");
  return `${made.by} asked · ${doing}`;
}

function Maker({ made, edit, origins }: { made: MadeBy; edit: Edit | null; origins: FileOrigins }) {
  const said = edit?.said ?? made.edits.find((one) => one.said)?.said ?? null;
  return (
    <div className="origin-maker">
      <strong>
        {made.turn ? "Turn" : "Edited"} {clockTime(made.atMs)}
      </strong>{" "}
      <span className="muted">{how(made, edit ?? made.edits[0] ?? null)}</span>
      {said && <p className="origin-said">{said}</p>}
      {made.prompt && (
        <details>
          <summary>What was asked: {firstLine(made.prompt)}</summary>
          <p>{made.prompt}</p>
        </details>
      )}
      {made.answer && (
        <details>
          <summary>What the agent answered</summary>
          <p>{made.answer}</p>
        </details>
      )}
      {origins.goTo && (
        <button type="button" className="link" onClick={() => origins.goTo!(made)}>
          {made.turn ? "Go to the turn" : "Go to the edit"}
        </button>
      )}
    </div>
  );
}

export function MadeByCard({ origins, onClose }: { origins: FileOrigins; onClose(): void }) {
  return (
    <Card name="Where this change came from" onClose={onClose}>
      {origins.records.map((made) => (
        <Maker key={made.event} made={made} edit={null} origins={origins} />
      ))}
    </Card>
  );
}

export function HunkCard({ made, edit, origins, onClose }: { made: MadeBy; edit: Edit; origins: FileOrigins; onClose(): void }) {
  return (
    <Card name="Behind this change" onClose={onClose}>
      <Maker made={made} edit={edit} origins={origins} />
    </Card>
  );
}
