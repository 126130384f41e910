// A file's patch as rows: the unchanged lines between hunks shown on demand,
// the lines around what is found, and a cut patch read on as it nears the view.

import { Fragment, memo, useContext, useEffect, useRef, useState, type ReactNode } from "react";

import { onlyMatching, type ShownRow } from "./find";
import { languageFor } from "./colour";
import { hitsIn } from "./find";
import { errorText, type Loaders } from "./loaders";
import { ScrollingBox, useColumn } from "./column";
import { sameProps } from "./stable";
import { gapRows, gapsOf, gapSize, linesOf, parsePatch, rowAddress, type Gap, type Parsed, type PatchRow } from "./patch";
import type { FileDiffView } from "./types";
import { anchorOf, gapHolds, heldGaps, placeThreads, type Thread } from "./comments";
import { CommentForm, ThreadView, type CardComments } from "./CommentThreads";
import { WhyLineCard, type AskWhy } from "./WhyLineCard";
import { BehindLineCard, HunkCard, type FileOrigins } from "./OriginCards";
import { whyMarks } from "./explain";
import { askAhead, hunkAround, rowGroups } from "./rowWhy";
import { restTimer } from "./rest";
import { editOfHunk, type MadeBy } from "./origins";
import { TurnClock, turnTime, type Crowded } from "./turnClock";
import { fileKeyOf } from "./entries";
import { colouredLines, markOfFile } from "./lineColours";
import { useKeptPlace } from "./keepPlace";

// The rows of a parse's hunk, without its header.
const rowsOfHunk = (parsed: Parsed, at: number) => parsed.rows.slice(parsed.hunks[at].row + 1, parsed.hunks[at + 1]?.row ?? parsed.rows.length);

// The marker of a hunk whose card is not a step's: which turn or hand edit made it.
const hunkMarker = (made: MadeBy | undefined, crowded: Crowded) => (made ? `${made.turn ? "turn" : "edited"} ${turnTime(made.atMs, crowded)} · why` : undefined);

// How far below the view a cut patch starts reading on.
const READ_AHEAD_PX = 1600;
export const HUNKS_LENGTH = 524288;
export const ROW_PX = 18;

// The parse of a patch is made once per file object and extended in place.
const parses = new WeakMap<FileDiffView, Parsed>();
export function parseOf(file: FileDiffView): Parsed {
  let parsed = parses.get(file);
  if (!parsed) {
    parsed = parsePatch(file.patch);
    parses.set(file, parsed);
  }
  return parsed;
}

export const expandable = (file: FileDiffView, loaders: Loaders) =>
  !!loaders.fileText && !file.binary && !file.truncated && file.newBlob !== null && file.op !== "A";

// Putting back one row, or a whole hunk from its header.
export interface RowPutBack {
  row(row: PatchRow, parsed: Parsed): void;
  // Offered for a modified file with more than one hunk.
  hunk: ((header: PatchRow, parsed: Parsed) => void) | null;
}

// Colours one line's text in a language, as HTML.
export type Highlight = (text: string, language: string) => string;

export interface PatchBodyProps {
  putBack: RowPutBack | null;
  highlight: Highlight | null;
  file: FileDiffView;
  loaders: Loaders;
  pattern: RegExp | null;
  onlyMatching: boolean;
  // Every gap open ("Whole file") or closed ("Changes only"); a count that changes re-applies it.
  whole: { open: boolean; at: number };
  onExpandedChange(expanded: boolean): void;
  comments?: CardComments | null;
  // Why a line the stream did not add reads as it does, from the commit that last changed it.
  why?: AskWhy | null;
  origins?: FileOrigins | null;
}

// Drawn again only when what it shows changed, not each time its card is (as it becomes the current one).
export const PatchBody = memo(function PatchBody(props: PatchBodyProps) {
  const { file, loaders, pattern, onlyMatching: narrow, whole, onExpandedChange, putBack, highlight } = props;
  const comments = props.comments ?? null;
  const why = props.why ?? null;
  const [commenting, setCommenting] = useState<string | null>(null);
  const [asked, setAsked] = useState<string | null>(null);
  const [behind, setBehind] = useState<number | null>(null);
  // The added row whose card is open, by its index among the parsed rows.
  const [behindRow, setBehindRow] = useState<number | null>(null);
  const rest = useState(() => restTimer())[0];
  useEffect(() => rest.leave, [rest]);
  // Resting on a "?" or a hunk's marker asks for its hunk ahead of the click.
  const restOn = (index: number) => {
    const source = origins?.why;
    if (!source) return undefined;
    return {
      enter: () =>
        rest.enter(() => {
          const { rows: hunk, at } = hunkAround(parsed.rows, index);
          askAhead(source, hunk, at);
        }),
      leave: rest.leave,
    };
  };

  const language = highlight ? languageFor(file.path) : null;
  const colour = highlight && language ? (text: string) => highlight(text, language) : null;
  // The HTML of a range of rows (empty for those not coloured), from the page's kept lines.
  const colourRange = (from: number, part: readonly (typeof rows)[number][]): string[] | null =>
    colour && !pattern
      ? colouredLines.colour(
          `${markOfFile(fileKeyOf(file), file)}\0${language}\0${from}`,
          part.map((row) => (row.kind === "gap" || row.kind === "skip" || row.kind === "hunk" ? "" : row.text.slice(1))),
          (text) => (text === "" ? "" : colour(text)),
        )
      : null;
  const [parsed, setParsed] = useState(() => parseOf(file));
  // Each parsed row's index, for the rows drawn; -1 for an unchanged line shown from the file.
  const rowIndex = new Map(parsed.rows.map((row, index) => [row, index]));
  const indexOf = (row: PatchRow) => rowIndex.get(row) ?? -1;
  const [lines, setLines] = useState<string[] | null>(null);
  const reading = useRef<Promise<string[] | null> | null>(null);
  const patchBox = useRef<HTMLDivElement>(null);
  const place = useKeptPlace(useContext(ScrollingBox), patchBox);
  const [opened, setOpened] = useState<ReadonlySet<number>>(new Set());
  const [textError, setTextError] = useState<string | null>(null);
  const canExpand = expandable(file, loaders);
  const origins = props.origins?.records.length ? props.origins : null;
  const hunkRows = (at: number) => rowsOfHunk(parsed, at);
  // Where each hunk's groups start, by its header row, once the kept answers are read.
  const [groupMarks, setGroupMarks] = useState<ReadonlyMap<number, number[]>>(new Map());
  const whySource = origins?.why;
  useEffect(() => {
    if (!whySource) return;
    let live = true;
    void Promise.all(
      parsed.hunks.map(async (hunk, at) => {
        const rows = rowsOfHunk(parsed, at);
        return [hunk.row, whyMarks(rows, await rowGroups(whySource, rows).catch(() => null))] as const;
      }),
    ).then((marks) => live && setGroupMarks(new Map(marks)));
    return () => {
      live = false;
    };
  }, [whySource, parsed]);
  const crowded = useContext(TurnClock);
  // The edit behind each hunk, by the index of its header row.
  const hunkEdits = new Map(
    origins
      ? parsed.hunks.map((hunk, at) => {
          const part = hunkRows(at);
          const texts = (kind: string) => part.filter((row) => row.kind === kind).map((row) => row.text.slice(1));
          // A hunk no edit made is the latest hand edit's, else the latest turn's.
          const maker = editOfHunk(origins.records, texts("add"), texts("del")) ?? {
            made: origins.records.find((made) => made.turn === null) ?? origins.records[0],
            edit: null,
          };
          return [hunk.row, maker] as const;
        })
      : [],
  );

  // The first signature added row of each group carries the "?" that tells why; of each hunk, until an answer groups its rows.
  const whyRows = new Set(
    origins?.why
      ? parsed.hunks.flatMap((hunk, at) => (groupMarks.get(hunk.row) ?? whyMarks(hunkRows(at), null)).map((row) => hunk.row + 1 + row))
      : [],
  );
  // Every removed row can say which turn took it out.
  if (origins?.why) parsed.rows.forEach((row, at) => row.kind === "del" && whyRows.add(at));

  // A removed row's card comes with the why-this-line card below it, for where the line was before the stream.
  const openBehind = (row: PatchRow) => {
    setBehindRow(indexOf(row));
    if (why && row.kind === "del" && row.old !== null) setAsked(rowAddress(row));
  };

  // The text is read once, however many ask for it meanwhile.
  const loadText = (): Promise<string[] | null> => {
    if (lines) return Promise.resolve(lines);
    reading.current ??= loaders.fileText!(file.submodule, file.newBlob!).then(
      (text) => {
        const read = linesOf(text);
        setLines(read);
        setTextError(null);
        return read;
      },
      (error: unknown) => {
        reading.current = null;
        setTextError(errorText(error));
        return null;
      },
    );
    return reading.current;
  };

  const gaps = canExpand ? gapsOf(parsed, lines?.length ?? null) : [];
  // The gaps that hold a comment's line are open whatever the links say.
  const threads = comments?.threads ?? [];
  const held = heldGaps(gaps, threads);
  const holding = held.size > 0;
  useEffect(() => {
    if (holding && !lines && !textError) void loadText();
    // Read as soon as such comments are there; a failure waits for a click.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [holding, lines, textError]);
  const expanded = gaps.some((gap) => opened.has(gap.beforeHunk) && !held.has(gap.beforeHunk));
  useEffect(() => onExpandedChange(expanded), [expanded, onExpandedChange]);

  const openGap = async (gap: Gap) => {
    if (!(await loadText())) return;
    place.hold(parsed, gap);
    setOpened((was) => new Set([...was, gap.beforeHunk]));
  };

  useEffect(() => {
    if (whole.at === 0 || !canExpand) return;
    if (!whole.open) {
      setOpened(new Set());
      place.drop();
      return;
    }
    void loadText().then((read) => {
      if (!read) return;
      setOpened(new Set(gapsOf(parsed, read.length).map((gap) => gap.beforeHunk)));
    });
    // Only a new press of the link re-applies it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [whole.at]);

  const rows: (ShownRow | { kind: "gap"; gap: Gap })[] = [];
  if (pattern && narrow) rows.push(...onlyMatching(parsed.rows, pattern));
  else {
    const byHunk = new Map(gaps.map((gap) => [gap.beforeHunk, gap]));
    const place = (at: number) => {
      const gap = byHunk.get(at);
      if (!gap) return;
      if ((opened.has(at) || held.has(at)) && lines) rows.push(...gapRows(gap, lines));
      else rows.push({ kind: "gap", gap });
    };
    const hunkAt = new Map(parsed.hunks.map((hunk, at) => [hunk.row, at]));
    parsed.rows.forEach((row, index) => {
      const hunk = hunkAt.get(index);
      if (hunk !== undefined) place(hunk);
      rows.push(row);
    });
    place(parsed.hunks.length);
  }

  const shownRows = rows.filter((row): row is PatchRow => row.kind !== "gap" && row.kind !== "skip");
  const placed = comments ? placeThreads(shownRows, comments.threads) : null;
  // A thread whose gap is still being read waits for its line rather than counting as gone.
  const gone =
    placed?.gone.filter((thread) => lines || textError || !gaps.some((gap) => held.has(gap.beforeHunk) && gapHolds(gap, thread))) ?? [];
  const threadsAt = new Map<PatchRow, Thread[]>();
  placed?.rows.forEach((threads, index) => threadsAt.set(shownRows[index], threads));
  const holds = (row: (typeof rows)[number]) =>
    row.kind !== "gap" && row.kind !== "skip" && (threadsAt.has(row) || ((commenting ?? asked) !== null && [commenting, asked].includes(rowAddress(row))));

  const drawRow = (row: (typeof rows)[number], at: number, html: string | null) => (
        <Fragment key={at}>
          {row.kind === "gap" ? (
            <GapRow gap={row.gap} onOpen={() => void openGap(row.gap)} />
          ) : row.kind === "skip" ? (
            <div className="patch-row skip" role="row">
              <span className="patch-code">⋯</span>
            </div>
          ) : (
            <>
              <Row
                row={row}
                index={rowIndex.get(row)}
                pattern={pattern}
                html={html}
                onPutBack={putBack && rowPutBack(putBack, row, parsed)}
                comment={comments ? commentButton(row, comments, () => setCommenting(rowAddress(row))) : undefined}
                why={why ? (row.kind !== "add" && row.kind !== "hunk" && row.old !== null ? () => setAsked(rowAddress(row)) : null) : undefined}
                whyAdded={whyRows.has(indexOf(row)) ? () => openBehind(row) : undefined}
                rest={row.kind === "hunk" ? restOn(indexOf(row) + 1) : whyRows.has(indexOf(row)) ? restOn(indexOf(row)) : undefined}
                behind={row.kind === "hunk" && hunkEdits.get(indexOf(row)) ? () => setBehind(indexOf(row)) : undefined}
                behindLabel={row.kind === "hunk" && !origins?.own ? hunkMarker(hunkEdits.get(indexOf(row))?.made, crowded) : undefined}
              />
              {behind !== null && row.kind === "hunk" && indexOf(row) === behind && hunkEdits.get(behind) && (
                <HunkCard {...hunkEdits.get(behind)!} origins={origins!} rows={parsed.rows} row={behind + 1} onClose={() => setBehind(null)} />
              )}
              {behindRow !== null && row.kind !== "hunk" && indexOf(row) === behindRow && origins && (
                <BehindLineCard origins={origins} rows={parsed.rows} row={behindRow} before={!!why && asked === rowAddress(row)} onClose={() => setBehindRow(null)} />
              )}
              {why && asked === rowAddress(row) && (
                <WhyLineCard ask={() => why.ask(row.old!, row.text.slice(1))} why={why} onClose={() => setAsked(null)} />
              )}
              {threadsAt.get(row)?.map((thread) => <ThreadView key={thread.comment.id} thread={thread} comments={comments!} />)}
              {comments?.place && comments.add && commenting === rowAddress(row) && (
                <CommentForm
                  submit="Comment"
                  ask="Comment and ask the agent"
                  onSubmit={(body, ask) => comments.add!(anchorOf(row, file.path, comments.place!)!, body, ask)}
                  onCancel={() => setCommenting(null)}
                />
              )}
            </>
          )}
        </Fragment>
  );
  let body: ReactNode;
  if (rows.length <= BLOCKS_ABOVE) {
    const html = colourRange(0, rows);
    body = rows.map((row, at) => drawRow(row, at, html?.[at] ?? null));
  } else {
    const blocks: PatchBlock[] = [];
    for (let from = 0; from < rows.length; from += BLOCK_ROWS) {
      const part = rows.slice(from, from + BLOCK_ROWS);
      const found =
        part.some(holds) || (!!pattern && part.some((row) => "text" in row && row.kind !== "hunk" && hitsIn(row.text.slice(1), pattern) > 0));
      blocks.push({
        key: String(from),
        rows: part.length,
        keep: found || (place.row !== null && part.some((row) => row.kind !== "gap" && row.kind !== "skip" && indexOf(row) === place.row)),
        draw: () => {
          const html = colourRange(from, part);
          return part.map((row, at) => drawRow(row, from + at, html?.[at] ?? null));
        },
      });
    }
    body = <Blocks blocks={blocks} />;
  }

  return (
    <div ref={patchBox} className="patch" role="table" aria-label={"Changes of " + file.path}>
      {gone.length > 0 && (
        <div className="comments-gone">
          <p className="muted">On lines that are no longer in this diff:</p>
          {gone.map((thread) => (
            <ThreadView key={thread.comment.id} thread={thread} comments={comments!} />
          ))}
        </div>
      )}
      {body}
      <div className="patch-room" style={{ height: place.room }} />
      {textError && <p className="patch-error">Could not show more of the file: {textError}</p>}
      {file.truncated && <ReadOn file={file} loaders={loaders} parsed={parsed} onMore={setParsed} />}
    </div>
  );
}, sameProps);

// Long patches are drawn in blocks, each only while near the view or holding what must show.
const BLOCKS_ABOVE = 300;
const BLOCK_ROWS = 150;
const BLOCK_NEAR_PX = 1600;

interface PatchBlock {
  key: string;
  rows: number;
  keep: boolean;
  // Its rows are made only while it is drawn, as a long patch holds thousands.
  draw(): ReactNode;
}

// The blocks not drawn stand in as one spacer per run, so that scrolling adds
// and lays out only the rows coming into the view.
function Blocks({ blocks }: { blocks: readonly PatchBlock[] }) {
  const scroller = useContext(ScrollingBox);
  const box = useRef<HTMLDivElement>(null);
  const column = useColumn(scroller, box, blocks.map((block) => block.key), (index) => blocks[index].rows * ROW_PX, BLOCK_NEAR_PX);
  return (
    <div ref={box} className="patch-blocks">
      {column.pieces((index) => blocks[index].keep).map((piece) => {
        if ("spacer" in piece) return <div key={"spacer " + piece.at} className="patch-spacer" style={{ height: piece.spacer }} />;
        const block = blocks[piece.index];
        return <DrawnBlock key={block.key} block={block} measure={column.measure(block.key)} />;
      })}
    </div>
  );
}

// A block stays as drawn while the view moves on and the patch is the same.
const DrawnBlock = memo(function DrawnBlock({ block, measure }: { block: PatchBlock; measure(element: HTMLElement | null): void }) {
  return (
    <div ref={measure} className="patch-block" data-slot={block.key} style={{ containIntrinsicSize: `auto ${block.rows * ROW_PX}px` }}>
      {block.draw()}
    </div>
  );
});

function GapRow({ gap, onOpen }: { gap: Gap; onOpen(): void }) {
  const size = gapSize(gap);
  return (
    <div className="patch-row gap" role="row">
      <button type="button" className="link" title="Show the unchanged lines here" onClick={onOpen}>
        {size === null ? "Show the rest of the file" : `Show ${size} unchanged line${size === 1 ? "" : "s"}`}
      </button>
    </div>
  );
}

// The line's text with what is found marked, the marker left as it is.
function Marked({ text, pattern }: { text: string; pattern: RegExp | null }) {
  if (!pattern) return <>{text}</>;
  const parts: (string | { hit: string })[] = [text[0] ?? ""];
  let at = 1;
  pattern.lastIndex = 0;
  for (let found = pattern.exec(text.slice(1)); found; found = pattern.exec(text.slice(1))) {
    if (found[0] === "") break;
    parts.push(text.slice(at, found.index + 1), { hit: found[0] });
    at = found.index + 1 + found[0].length;
  }
  parts.push(text.slice(at));
  return <>{parts.map((part, index) => (typeof part === "string" ? part : <mark key={index} className="find-hit">{part.hit}</mark>))}</>;
}

interface PutBackButton {
  label: string;
  name: string;
  title: string;
  run(): void;
}

function rowPutBack(putBack: RowPutBack, row: PatchRow, parsed: Parsed): PutBackButton | null {
  if (row.kind === "add")
    return { label: "↶", name: `Revert line ${row.new}`, title: "Take this line out again, in your checkout", run: () => putBack.row(row, parsed) };
  if (row.kind === "del")
    return { label: "↶", name: `Bring back line ${row.old}`, title: "Put this line back, in your checkout", run: () => putBack.row(row, parsed) };
  const hunk = putBack.hunk;
  if (row.kind === "hunk" && hunk)
    return { label: "Revert hunk", name: "Revert hunk", title: "Put this hunk back as it was before the change, in your checkout", run: () => hunk(row, parsed) };
  return null;
}

// The gutter's button that opens the comment form on a row.
interface CommentButton {
  title: string;
  disabled: boolean;
  open(): void;
}

function commentButton(row: PatchRow, comments: CardComments, open: () => void): CommentButton | null {
  if (row.kind === "hunk") return null;
  const numbered = row.old !== null || row.new !== null;
  if (!comments.place || !comments.add) return { title: "Comments need a stream", disabled: true, open };
  return { title: "Comment on this line", disabled: !numbered, open };
}

function Row(props: {
  row: PatchRow;
  // Its index among the parsed rows; none for an unchanged line shown from the file.
  index?: number;
  pattern: RegExp | null;
  // The line's text coloured, as HTML.
  html: string | null;
  onPutBack: PutBackButton | null;
  comment?: CommentButton | null;
  why?: (() => void) | null;
  whyAdded?: () => void;
  behind?: () => void;
  behindLabel?: string;
  rest?: { enter(): void; leave(): void };
}) {
  const { row, pattern, html, onPutBack, comment, why, whyAdded, behind, behindLabel, rest } = props;
  return (
    <div className={"patch-row " + row.kind} role="row" data-address={rowAddress(row)} data-row={props.index}>
      {comment !== undefined && (
        <span className="patch-comment">
          {comment && (
            <button type="button" className="link" title={comment.title} aria-label={row.new !== null ? `Comment on line ${row.new}` : `Comment on removed line ${row.old ?? ""}`} disabled={comment.disabled} onClick={comment.open}>
              +
            </button>
          )}
        </span>
      )}
      <span className="patch-num old">{row.old ?? ""}</span>
      <span className="patch-num new">{row.new ?? ""}</span>
      {(why !== undefined || whyAdded) && (
        <span className="patch-why">
          {whyAdded && (
            <button
              type="button"
              className="link"
              title={row.kind === "del" ? "Which turn took this line out, and why it was there" : "Which turn added this line, and why"}
              aria-label={row.kind === "del" ? `Why was line ${row.old} taken out?` : `Why was line ${row.new} added?`}
              onClick={whyAdded}
              onMouseEnter={rest?.enter}
              onMouseLeave={rest?.leave}
            >
              ?
            </button>
          )}
          {why && (
            <button type="button" className="link" title="Why is this line like this? The commit that last changed it, and its stream" aria-label={`Why is line ${row.old} like this?`} onClick={why}>
              ?
            </button>
          )}
        </span>
      )}
      <span className="patch-put-back">
        {onPutBack && (
          <button type="button" className="link" title={onPutBack.title} aria-label={onPutBack.name} onClick={onPutBack.run}>
            {onPutBack.label}
          </button>
        )}
      </span>
      {row.kind === "hunk" ? (
        <span className="patch-code hunk-header" title={row.text}>
          {row.text}
          {behind && (
            <button
              type="button"
              className="link hunk-why"
              title="Why this part of the file changed"
              onClick={behind}
              onMouseEnter={rest?.enter}
              onMouseLeave={rest?.leave}
            >
              {behindLabel ?? "why"}
            </button>
          )}
        </span>
      ) : (
        // The coloured line goes in whole with its marker, as the fewer elements a row has the sooner it is drawn.
        html !== null && !pattern ? (
          <span className="patch-code" dangerouslySetInnerHTML={{ __html: escapeMarker(row.text[0] ?? "") + html }} />
        ) : (
          <span className="patch-code">
            <Marked text={row.text} pattern={pattern} />
          </span>
        )
      )}
    </div>
  );
}

const escapeMarker = (marker: string) => (marker === "<" ? "&lt;" : marker === "&" ? "&amp;" : marker);

// The rest of a cut patch, asked for once its area comes near the view.
function ReadOn({ file, loaders, parsed, onMore }: { file: FileDiffView; loaders: Loaders; parsed: Parsed; onMore(parsed: Parsed): void }) {
  const area = useRef<HTMLDivElement>(null);
  const [reading, setReading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [near, setNear] = useState(typeof IntersectionObserver === "undefined");
  const read = loaders.fileHunks;

  useEffect(() => {
    if (!area.current || typeof IntersectionObserver === "undefined") return;
    const watch = new IntersectionObserver((seen) => setNear(seen.some((entry) => entry.isIntersecting)), { rootMargin: `${READ_AHEAD_PX}px` });
    watch.observe(area.current);
    return () => watch.disconnect();
  }, []);

  useEffect(() => {
    if (!read || !near || reading || error || !file.truncated) return;
    setReading(true);
    read(file.submodule, file.op === "A" ? null : file.oldBlob, file.op === "D" ? null : file.newBlob, parsed.rows.length, HUNKS_LENGTH).then(
      ({ text, done }) => {
        file.patch += text;
        const more = parsePatch(text, parsed);
        parses.set(file, more);
        if (done) file.truncated = false;
        setReading(false);
        onMore({ ...more });
      },
      (failure: unknown) => {
        setReading(false);
        setError(errorText(failure));
      },
    );
  }, [read, near, reading, error, file, parsed, onMore]);

  if (!read) return <p className="patch-cut muted">… diff cut here, too long to show in full</p>;
  const unread = Math.max(0, file.patchLines - parsed.rows.length - parsed.header);
  return (
    <div ref={area} className="patch-more" style={{ minHeight: Math.min(unread * ROW_PX, 40000) }}>
      {error ? (
        <p className="patch-error">
          Could not read more of the diff: {error}{" "}
          <button type="button" className="link" onClick={() => setError(null)}>
            Try again
          </button>
        </p>
      ) : (
        <p className="muted">{reading ? "Reading more of the diff…" : "More of the diff below"}</p>
      )}
    </div>
  );
}
