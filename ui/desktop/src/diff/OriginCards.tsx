// Where a change came from: the made-by card of a file and the card behind one
// hunk. Until the agent is asked for a reason per group of lines, the agent's
// own words stand in for it: what it said right before the edit, and its answer.

import { useContext, useEffect, useMemo, useState, type ReactNode } from "react";

import type { PlanEntryData } from "../model/app";
import { stepsOfRows } from "./attribution";
import { EXPLAIN_LIMIT_MS, NOT_SAID, whyText, within, type Explanation } from "./explain";
import { errorText } from "./loaders";
import { factsOf, type DiffFile } from "./facts";
import { firstLine, howEdited, howMade, looksLikeCommand, type Edit, type MadeBy } from "./origins";
import { parsePatch, type PatchRow } from "./patch";
import { fileWhys, hunkAround, rowWhy, type RowWhySource } from "./rowWhy";
import { goToLabel, traceMeaning, tracesOf, traceTag, type Trace } from "./traces";
import { TurnClock, turnTime } from "./turnClock";
import type { StepView } from "./types";

// A file's makers and where going to one of them leads.
export interface FileOrigins {
  path?: string;
  records: MadeBy[];
  goTo?(made: MadeBy): void;
  // Where the why of a changed row is read from.
  why?: RowWhySource;
  // Every file of the diff shown, for the facts and the other files' names.
  files?: readonly DiffFile[];
  // The earlier material of the work, read once for the panel.
  plan?(): Promise<PlanEntryData[]>;
  openPlan?(entry: PlanEntryData): void;
  // The one turn or hand edit the card shows, in a step's card or a single turn's diff: it made every line.
  own?: { turn: string | null; event: string | null };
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
  return `${made.by} asked · ${edit ? howEdited(edit) : howMade(made)}`;
}

function Maker({ made, edit, origins }: { made: MadeBy; edit: Edit | null; origins: FileOrigins }) {
  const said = edit?.said ?? made.said;
  const crowded = useContext(TurnClock);
  return (
    <div className="origin-maker">
      <strong>
        {made.turn ? "Turn" : "Edited"} {turnTime(made.atMs, crowded)}
      </strong>{" "}
      <span className="muted">
        {how(made, edit ?? made.edits[0] ?? null)}
        {made.detour !== null && <span title={`Folded as a detour: ${made.detour}`}> · in a detour</span>}
      </span>
      {made.turn !== null && made.command && <code className="origin-command">{made.command}</code>}
      {said && <p className="origin-said">{said}</p>}
      {made.commit && <p className="muted">Committed as “{made.commit}”</p>}
      {made.prompt && (
        <details>
          <summary>What was asked: {looksLikeCommand(made.prompt) ? "a pasted command" : firstLine(made.prompt)}</summary>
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

export function MadeByCard({ origins, patch, onClose }: { origins: FileOrigins; patch?: string; onClose(): void }) {
  const source = origins.why;
  const [shown, setShown] = useState<Awaited<ReturnType<typeof fileWhys>> | null>(null);
  const [tries, setTries] = useState(0);
  useEffect(() => {
    if (!source || patch === undefined) return;
    let live = true;
    setShown({ state: "working" });
    void fileWhys(source, patch, tries > 0).then((whys) => live && setShown(whys));
    return () => {
      live = false;
    };
  }, [source, patch, tries]);
  return (
    <Card name="Where this change came from" onClose={onClose}>
      {shown?.state === "done" ? (
        <ul className="origin-whys">
          {shown.hunks.map((hunk, at) => (
            <li key={at}>
              <span className="muted">{hunk.lines}</span> {whyText({ state: "done", why: hunk.why, hunkWhy: hunk.why })}
            </li>
          ))}
        </ul>
      ) : (
        shown && <Why shown={shown} of="row" again={() => setTries((was) => was + 1)} />
      )}
      {origins.records.map((made) => (
        <Maker key={made.event} made={made} edit={null} origins={origins} />
      ))}
      {patch !== undefined && <FilePlan origins={origins} patch={patch} open={shown?.state !== "done"} />}
    </Card>
  );
}

export function HunkCard(props: { made: MadeBy; edit: Edit | null; origins: FileOrigins; rows: readonly PatchRow[]; row: number; onClose(): void }) {
  const { made, edit, origins, onClose } = props;
  const { hunk, shown, again } = useRowWhy(origins.why, props.rows, props.row);
  return (
    <Card name="Behind this change" onClose={onClose}>
      <Maker made={made} edit={edit} origins={origins} />
      <Why shown={shown} of="hunk" again={again} />
      {shown.state === "done" && (shown.groups?.length ?? 0) > 1 && (
        <>
          <h4>Why each group of lines changed</h4>
          <ul className="origin-whys">
            {shown.groups!.map((group, at) => (
              <li key={at}>
                <span className="muted">{group.lines}</span> {whyText({ state: "done", why: group.why, hunkWhy: "" })}
              </li>
            ))}
          </ul>
        </>
      )}
      <Traces origins={origins} hunk={hunk} made={made} />
    </Card>
  );
}

// The earlier material once it is read; none while it is read or when it cannot be.
function usePlan(origins: FileOrigins): PlanEntryData[] {
  const [plan, setPlan] = useState<PlanEntryData[]>([]);
  useEffect(() => {
    if (!origins.plan) return;
    let live = true;
    origins.plan().then(
      (read) => live && setPlan(read),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [origins]);
  return plan;
}

function TraceItem({ trace, origins }: { trace: Trace; origins: FileOrigins }) {
  return (
    <li>
      <span className="trace-tag" title={traceMeaning(trace.level)}>
        {traceTag(trace.level)}
      </span>{" "}
      {trace.label === traceTag(trace.level) ? (
        <span className="muted">{trace.text}</span>
      ) : (
        <>
          <span className="muted">{trace.label}:</span> <span className="trace-text">{trace.text}</span>
          {trace.detail && <span className="muted"> {trace.detail}</span>}
          {trace.source && origins.openPlan && (
            <>
              {" "}
              <button type="button" className="link" onClick={() => origins.openPlan!(trace.source!)}>
                {goToLabel(trace.source)}
              </button>
            </>
          )}
        </>
      )}
    </li>
  );
}

// The earlier material that speaks of the whole file, for the made-by card.
function FilePlan({ origins, patch, open }: { origins: FileOrigins; patch: string; open: boolean }) {
  const plan = usePlan(origins);
  const path = origins.path ?? origins.why?.path ?? "";
  const files = origins.files;
  const found = useMemo(() => {
    const rows = parsePatch(patch).rows.filter((row) => row.kind !== "hunk");
    return tracesOf({ path, paths: (files ?? []).map((file) => file.path), rows, made: null, records: origins.records, plan }).filter((trace) => trace.source);
  }, [path, patch, files, origins.records, plan]);
  if (found.length === 0) return null;
  return (
    <details className="origin-traces" open={open}>
      <summary>What the stream says</summary>
      <ul>
        {found.map((trace, at) => (
          <TraceItem key={at} trace={trace} origins={origins} />
        ))}
      </ul>
    </details>
  );
}

// "What the stream says" about a hunk: its traces, strongest first, and the facts of the diff.
function Traces({ origins, hunk, made }: { origins: FileOrigins; hunk: readonly PatchRow[]; made: MadeBy | null }) {
  const plan = usePlan(origins);
  const path = origins.path ?? origins.why?.path ?? "";
  const files = origins.files;
  const traces = useMemo(
    () => tracesOf({ path, paths: (files ?? []).map((file) => file.path), rows: hunk, made, records: origins.records, plan }),
    [path, files, hunk, made, origins.records, plan],
  );
  const facts = useMemo(() => (files ? factsOf(path, hunk, files) : []), [path, hunk, files]);
  return (
    <section className="origin-traces" title={traceTag(traces[0].level)}>
      <h4>What the stream says</h4>
      <ul>
        {traces.map((trace, at) => (
          <TraceItem key={at} trace={trace} origins={origins} />
        ))}
      </ul>
      {facts.map((fact) => (
        <p key={fact} className="origin-fact">
          {fact}
        </p>
      ))}
    </section>
  );
}

// The why of a row of the patch, read or asked for while a card shows it; "Try again" reads it anew.
function useRowWhy(source: RowWhySource | undefined, rows: readonly PatchRow[], index: number) {
  const { rows: hunk, at } = useMemo(() => hunkAround(rows, index), [rows, index]);
  const [shown, setShown] = useState<Explanation>(source ? { state: "working" } : { state: "unasked" });
  const [tries, setTries] = useState(0);
  useEffect(() => {
    if (!source) return;
    let live = true;
    setShown({ state: "working" });
    void rowWhy(source, hunk, at, tries > 0).then((why) => live && setShown(why));
    return () => {
      live = false;
    };
  }, [source, hunk, at, tries]);
  return { hunk, at, shown, again: () => setTries((was) => was + 1) };
}

function Why({ shown, of, again }: { shown: Explanation; of: "row" | "hunk"; again(): void }) {
  const text = whyText(of === "hunk" && shown.state === "done" ? { ...shown, why: shown.hunkWhy } : shown);
  if (text === null) return null;
  return (
    <>
      <p className={shown.state === "working" || text === NOT_SAID ? "muted why-text" : "why-text"}>{text}</p>
      {shown.state === "failed" && (
        <button type="button" className="link" onClick={again}>
          Try again
        </button>
      )}
    </>
  );
}

type StepsRead = { state: "reading" } | { state: "failed"; error: string } | { state: "read"; steps: StepView[] | null };

// The stream's steps for a line card, at most the explanations' limit; without the command, none.
function useSteps(source: RowWhySource | undefined): StepsRead {
  const [read, setRead] = useState<StepsRead>(source?.steps ? { state: "reading" } : { state: "read", steps: null });
  useEffect(() => {
    if (!source?.steps) return;
    let live = true;
    within(source.steps(), EXPLAIN_LIMIT_MS).then(
      (steps) => live && setRead({ state: "read", steps }),
      (error: unknown) => live && setRead({ state: "failed", error: errorText(error) }),
    );
    return () => {
      live = false;
    };
  }, [source]);
  return read;
}

// Which step made the row, and the record of its turn or hand edit.
function makerOfRow(origins: FileOrigins, steps: StepView[] | null, hunk: readonly PatchRow[], at: number): { step: StepView | null; made: MadeBy | null } {
  if (steps === null) return { step: null, made: origins.records[0] ?? null };
  const step = stepsOfRows(steps, origins.path ?? origins.why?.path ?? "", hunk)[at];
  if (!step) return { step: null, made: null };
  const made = origins.records.find((one) => (step.turn !== null ? one.turn === step.turn : one.turn === null && one.event === step.event)) ?? null;
  return { step, made };
}

// The latest edit of the turn that holds the line as it reads (as it read, for a removal), or whose command does.
function editOfLine(made: MadeBy, row: PatchRow): Edit | null {
  const line = row.text.slice(1).trim();
  const holds = (edit: Edit) => (row.kind === "del" ? edit.oldText : edit.newText).includes(line) || !!edit.command?.includes(line);
  return [...made.edits].reverse().find(holds) ?? null;
}

function MadeLine({ removal, step, made, row, own }: { removal: boolean; step: StepView | null; made: MadeBy | null; row: PatchRow; own: FileOrigins["own"] }) {
  const verb = removal ? "Taken out" : "Added";
  const crowded = useContext(TurnClock);
  if (step && step.kind === "commit")
    return (
      <p>
        <strong>{verb} in a commit made before the stream&apos;s first turn</strong>
      </p>
    );
  const maker = made ?? (step && { turn: step.turn, atMs: step.atMs, by: step.by });
  if (!maker)
    return (
      <p>
        <span className="trace-tag" title={traceMeaning("outside")}>
          {traceTag("outside")}
        </span>{" "}
        <span className="muted">
          No turn or edit of this stream {removal ? "takes this line out" : "adds this line as it reads now"}: it may come from a rebase, or a commit made outside
          the stream.
        </span>
      </p>
    );
  return (
    <p>
      <strong>
        {verb} {!maker.turn ? `by hand ${turnTime(maker.atMs, crowded)}` : own?.turn === maker.turn ? "in this turn" : `in turn ${turnTime(maker.atMs, crowded)}`}
      </strong>{" "}
      <span className="muted">
        {maker.turn ? `${maker.by} asked` : `${maker.by}, between turns`}
        {made && made.turn && ` · ${editOfLine(made, row) ? howEdited(editOfLine(made, row)!) : howMade(made)}`}
      </span>
    </p>
  );
}

// The card behind one changed row: the step that made it and why. For a removal
// whose why-this-line card shows below it, it leads on to where the line came from.
export function BehindLineCard(props: { origins: FileOrigins; rows: readonly PatchRow[]; row: number; before?: boolean; onClose(): void }) {
  const { origins, rows, row: index, onClose } = props;
  const { hunk, at, shown, again } = useRowWhy(origins.why, rows, index);
  const removal = hunk[at].kind === "del";
  const steps = useSteps(origins.why);
  const { step, made } = steps.state === "read" ? makerOfRow(origins, steps.steps, hunk, at) : { step: null, made: null };
  return (
    <Card name={removal ? "Behind this removal" : "Behind this line"} onClose={onClose}>
      {steps.state === "reading" && <p className="muted">Looking through the stream&apos;s turns…</p>}
      {steps.state === "failed" && <p className="patch-error">Could not read the stream&apos;s steps: {steps.error}</p>}
      {steps.state === "read" && <MadeLine removal={removal} step={step} made={made} row={hunk[at]} own={origins.own} />}
      <Why shown={shown} of="row" again={again} />
      {shown.state === "done" && shown.hunkWhy !== "" && shown.hunkWhy !== shown.why && <p className="muted">In this part of the change: {shown.hunkWhy}</p>}
      {steps.state === "read" && (made || step) && <Traces origins={origins} hunk={hunk} made={made} />}
      {made && origins.goTo && (
        <button type="button" className="link" onClick={() => origins.goTo!(made)}>
          {made.turn ? "Go to the turn" : "Go to the edit"}
        </button>
      )}
      {removal && props.before && <p className="origin-before">Before this stream, the line came from:</p>}
    </Card>
  );
}
