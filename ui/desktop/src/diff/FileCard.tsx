// One changed file in the diff viewer: its heading with its links, and below it
// the patch, or a view of its bytes or images when it is binary.

import { lazy, Suspense, useContext, useEffect, useRef, useState, type ReactNode } from "react";

import { BinaryBody, Images, ShowAs, showsDrawing } from "./BinaryBody";
import { CHANGE_TITLES, type Entry } from "./entries";
import type { EditTarget, RegisterEditor } from "./editing";
import type { Loaders } from "./loaders";
import { errorText } from "./loaders";
import { measured, useMeasured, useNear } from "./near";
import { expandable, parseOf, PatchBody, ROW_PX, type Highlight, type RowPutBack } from "./PatchBody";
import type { FilePutBack } from "./putBack";
import type { CardComments } from "./CommentThreads";
import type { AskWhy } from "./WhyLineCard";
import { MadeByCard, type FileOrigins } from "./OriginCards";
import { makerButton } from "./origins";
import { TurnClock } from "./turnClock";
import { CardHold, useCardHolds } from "./holding";

// Putting the whole file back: what the link reads, the plan read from the checkout, and carrying it out.
export interface FilePutBackAction {
  label: string;
  plan(): Promise<FilePutBack | null>;
  apply(plan: FilePutBack): void;
}

const FileEditor = lazy(() => import("./FileEditor"));

export interface FileCardProps {
  entry: Entry;
  open: boolean;
  viewed: boolean;
  // The content mixes committed and uncommitted files.
  mixed: boolean;
  current: boolean;
  pattern: RegExp | null;
  onlyMatching: boolean;
  loaders: Loaders;
  edit: EditTarget | null;
  editing: boolean;
  onToggle(): void;
  onViewed(viewed: boolean): void;
  onEdit(editing: boolean): void;
  onSaved(paths: string[]): void;
  onHistory?(): void;
  fate: ReactNode;
  // The find's hits in this file.
  hits: number;
  rowPutBack: RowPutBack | null;
  // Opens the checkout's uncommitted changes of this file, when it has some that this diff does not show.
  onChangedSince?(): void;
  highlight: Highlight | null;
  registerEditor: RegisterEditor;
  filePutBack: FilePutBackAction | null;
  comments?: CardComments | null;
  why?: AskWhy | null;
  // Who made the file, for a card that is not one step's or one turn's.
  origins?: FileOrigins | null;
  // Told while a comment is written or a line asked about in the card, which is then kept drawn wherever it is.
  onHeld?(held: boolean): void;
}

const shortStep: [string, string][] = [
  ["Turn at ", "turn "],
  ["Edited at ", "edit "],
  ["Commit ", "commit "],
];

export function shortStepTitle(title: string): string {
  for (const [long, short] of shortStep) if (title.startsWith(long)) return short + title.slice(long.length);
  return title;
}

// Cards are drawn only within this distance of the view.
const NEAR_PX = 1500;

export function FileCard(props: FileCardProps) {
  const { entry, open, viewed, mixed, loaders, edit, editing } = props;
  const { file } = entry;
  const card = useRef<HTMLElement>(null);
  const body = useRef<HTMLDivElement>(null);
  const near = useNear(card, NEAR_PX);
  const found = !!props.pattern && props.hits > 0;
  // A thread the agent is answering stays drawn, so that its answer shows as it arrives.
  const asked = !!props.comments?.threads.some((thread) => props.comments!.asking[thread.comment.id]);
  // So does one where a comment is being written or a line asked about, so that nothing typed is lost.
  const [held, hold] = useCardHolds();
  const onHeld = props.onHeld;
  useEffect(() => {
    if (!held || !onHeld) return;
    onHeld(true);
    return () => onHeld(false);
  }, [held, onHeld]);
  const drawn = open && (near || editing || found || asked || held);
  useMeasured(body, entry.key, drawn);
  const [expanded, setExpanded] = useState(false);
  const [whole, setWhole] = useState({ open: false, at: 0 });
  const [asking, setAsking] = useState<FilePutBack | string | null>(null);
  const [madeBy, setMadeBy] = useState(false);
  const origins = props.origins ?? null;
  // A step's card, or a single turn's, shows one maker: it needs no button naming it.
  const crowded = useContext(TurnClock);
  const maker = origins && !origins.own ? makerButton(origins.records, crowded) : null;
  const filePutBack = props.filePutBack;
  const ask = () =>
    filePutBack?.plan().then(
      (plan) => setAsking(plan ?? "Could not put it back: the version before the change is not known"),
      (error: unknown) => setAsking("Could not put it back: " + errorText(error)),
    );
  // A drawing is shown as its pictures until its text is wanted: a find hit or a comment is on its lines.
  const drawing = showsDrawing(file, loaders);
  const commented = !!props.comments?.threads.length;
  const [picture, setPicture] = useState(true);
  useEffect(() => {
    if (found || commented) setPicture(false);
  }, [found, commented]);
  const pictured = drawing && picture && !editing;
  const canExpand = expandable(file, loaders) && !pictured;
  const editable = !!edit && !file.binary && !file.pointer && file.op !== "D";
  const inSubmodule = file.submodule !== null && file.path.startsWith(file.submodule + "/");
  const shownPath = inSubmodule ? file.path.slice(file.submodule!.length + 1) : file.path;
  const fullPath = file.oldPath ? `${file.oldPath} → ${file.path}` : file.path;

  return (
    <section ref={card} className={"file-card" + (props.current ? " current" : "")} data-key={entry.key} aria-label={file.path}>
      <header className="file-head" onClick={props.onToggle}>
        <span className={"op op-" + file.op[0]} title={CHANGE_TITLES[file.op[0]] ?? file.op}>
          {file.op[0]}
        </span>
        <code className="file-path" title={fullPath}>
          {inSubmodule && <span className="muted">{file.submodule}/</span>}
          {file.oldPath ? `${file.oldPath} → ${shownPath}` : shownPath}
        </code>
        {!file.pointer && (
          <span className="file-lines">
            <span className="added">+{file.additions}</span> <span className="removed">−{file.deletions}</span>
          </span>
        )}
        {!!props.comments?.threads.length && <span className="file-comments">💬 {props.comments.threads.length}</span>}
        {mixed && file.uncommitted && <span className="tag">not committed</span>}
        {props.onChangedSince && (
          <button
            type="button"
            className="tag link"
            title="The file has changes not committed yet, which this diff does not show: see them"
            onClick={(event) => {
              event.stopPropagation();
              props.onChangedSince!();
            }}
          >
            changed since
          </button>
        )}
        {props.fate ?? (maker ? (
          <button
            type="button"
            className="tag link"
            title={maker.title}
            onClick={(event) => {
              event.stopPropagation();
              setMadeBy(!madeBy);
            }}
          >
            {maker.label}
          </button>
        ) : (
          file.source && <span className="tag quiet">{file.source}</span>
        ))}
        <span className="file-links" onClick={(event) => event.stopPropagation()}>
          {canExpand && open && !editing && expanded && (
            <button type="button" className="link" title="Show only the changes, as at first" onClick={() => setWhole({ open: false, at: whole.at + 1 })}>
              Changes only
            </button>
          )}
          {canExpand && open && !editing && (
            <button type="button" className="link" title="Show the whole file with its changes" onClick={() => setWhole({ open: true, at: whole.at + 1 })}>
              Whole file
            </button>
          )}
          {editable && !editing && (
            <button type="button" className="link" title="Edit this file as it is in your checkout (e)" onClick={() => props.onEdit(true)}>
              Edit
            </button>
          )}
          {filePutBack && !editing && (
            <button type="button" className="link" onClick={() => void ask()}>
              {filePutBack.label}
            </button>
          )}
          {props.onHistory && !file.pointer && (
            <button type="button" className="link" title="The commits that changed this file" onClick={props.onHistory}>
              History
            </button>
          )}
          <label className="viewed-box">
            <input type="checkbox" checked={viewed} onChange={(event) => props.onViewed(event.currentTarget.checked)} /> Viewed
          </label>
        </span>
      </header>
      {asking !== null && (
        <div className="put-back-question" role="alertdialog" aria-label={typeof asking === "string" ? asking : asking.question}>
          {typeof asking === "string" ? (
            <p className="patch-error">{asking}</p>
          ) : (
            <p>
              {asking.question}{" "}
              <button
                type="button"
                className="primary"
                onClick={() => {
                  filePutBack?.apply(asking);
                  setAsking(null);
                }}
              >
                {asking.confirm}
              </button>{" "}
              <button type="button" onClick={() => setAsking(null)}>
                Cancel
              </button>{" "}
              <span className="muted">Undo stays at the top of the diff.</span>
            </p>
          )}
        </div>
      )}
      {madeBy && origins && <MadeByCard origins={origins} patch={file.patch} onClose={() => setMadeBy(false)} />}
      {open && !drawn && pictured && <p className="muted drawing-note">Drawing changed.</p>}
      {open && !drawn && !pictured && <div className="card-placeholder" style={{ height: measured.get(entry.key) ?? parseOf(file).rows.length * ROW_PX + 12 }} />}
      {drawn && (
        <CardHold.Provider value={hold}>
          <div ref={body}>
            {drawing && !editing && (
              <div className="drawing">
                <ShowAs other="Text" image={picture} onImage={setPicture} />
                {pictured && <Images file={file} loaders={loaders} onOther={() => setPicture(false)} />}
              </div>
            )}
            {pictured ? null : editing && edit ? (
              <Suspense fallback={<p className="muted">Opening the editor…</p>}>
                <FileEditor file={file} edit={edit} onClose={() => props.onEdit(false)} onSaved={props.onSaved} register={props.registerEditor} entryKey={entry.key} />
              </Suspense>
            ) : file.pointer ? (
              <p className="muted pointer-note">The submodule's recorded commit moved.</p>
            ) : file.binary ? (
              <BinaryBody file={file} loaders={loaders} />
            ) : (
              <PatchBody
                file={file}
                loaders={loaders}
                pattern={props.pattern}
                onlyMatching={props.onlyMatching}
                whole={whole}
                onExpandedChange={setExpanded}
                putBack={props.rowPutBack}
                highlight={props.highlight}
                comments={props.comments}
                why={props.why}
                origins={origins}
              />
            )}
          </div>
        </CardHold.Provider>
      )}
    </section>
  );
}
