// A binary file's card body: its two images side by side, or its bytes; and a
// drawing's two pictures, for the card that offers its text beside them.

import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";

import { BYTE_ROW_PX as ROW_PX, BYTE_WINDOW_ROWS as WINDOW_ROWS, byteMapped, byteRange, byteScrollOf, firstByteRow, hexRow, isDrawing, isImage, rowParts, sizeText } from "./bytes";
import { ImageViewer, type ShownImage } from "./ImageViewer";
import { errorText, type Loaders } from "./loaders";
import type { FileDiffView } from "./types";

const IMAGE_LIMIT = 16777216;
const CHUNK = 16384;
const KEPT_CHUNKS = 64;

export function BinaryBody({ file, loaders }: { file: FileDiffView; loaders: Loaders }) {
  const [view, setView] = useState<"image" | "bytes">(isImage(file.path) ? "image" : "bytes");
  if ((!file.oldBlob && !file.newBlob) || !loaders.fileBytes) return <p className="binary-note muted">Binary file changed.</p>;
  return (
    <div className="binary">
      {isImage(file.path) && <ShowAs other="Bytes" image={view === "image"} onImage={(image) => setView(image ? "image" : "bytes")} />}
      {view === "image" ? <Images file={file} loaders={loaders} onOther={() => setView("bytes")} /> : <Bytes file={file} loaders={loaders} />}
    </div>
  );
}

// The chips between a file's pictures and its other form, its bytes or its text.
export function ShowAs({ other, image, onImage }: { other: "Bytes" | "Text"; image: boolean; onImage(image: boolean): void }) {
  return (
    <div className="chips" role="group" aria-label="Show as">
      <button type="button" aria-pressed={image} onClick={() => onImage(true)}>
        Image
      </button>
      <button type="button" aria-pressed={!image} onClick={() => onImage(false)}>
        {other}
      </button>
    </div>
  );
}

// A drawing can be shown when its bytes can be read and a side of it is known.
export const showsDrawing = (file: FileDiffView, loaders: Loaders) =>
  !file.binary && !file.pointer && isDrawing(file.path) && !!loaders.fileBytes && !!(file.oldBlob || file.newBlob);

export function Images({ file, loaders, onOther }: { file: FileDiffView; loaders: Loaders; onOther(): void }) {
  const sides = [
    ["Before", file.op === "A" ? null : file.oldBlob],
    ["After", file.op === "D" ? null : file.newBlob],
  ] as const;
  // The sides drawn so far, for the closer look; a side gone or reloading leaves.
  const [drawn, setDrawn] = useState<Partial<Record<ShownImage["caption"], ShownImage>>>({});
  const [looking, setLooking] = useState<ShownImage["caption"] | null>(null);
  const shown = useCallback((caption: ShownImage["caption"], image: ShownImage | null) => {
    setDrawn((was) => {
      const now = { ...was };
      if (image) now[caption] = image;
      else delete now[caption];
      return now;
    });
  }, []);
  const images = sides.map(([caption]) => drawn[caption]).filter((image): image is ShownImage => !!image);
  const name = file.path.split("/").pop() ?? file.path;
  return (
    <div className="images">
      {sides.map(
        ([caption, blob]) =>
          blob && <ImageSide key={caption} caption={caption} blob={blob} file={file} loaders={loaders} onOther={onOther} onShown={shown} onLook={() => setLooking(caption)} />,
      )}
      {looking && images.length > 0 && <ImageViewer name={name} images={images} first={looking} onClose={() => setLooking(null)} />}
    </div>
  );
}

type Side = { state: "loading" } | { state: "error"; error: string } | { state: "large"; size: number } | { state: "shown"; url: string; size: number };

function ImageSide(props: {
  caption: ShownImage["caption"];
  blob: string;
  file: FileDiffView;
  loaders: Loaders;
  onOther(): void;
  onShown(caption: ShownImage["caption"], image: ShownImage | null): void;
  onLook(): void;
}) {
  const { caption, blob, file, loaders, onOther, onShown } = props;
  const [side, setSide] = useState<Side>({ state: "loading" });
  const [natural, setNatural] = useState<{ width: number; height: number } | null>(null);
  const [broken, setBroken] = useState(false);
  const [attempt, setAttempt] = useState(0);
  const name = file.path.split("/").pop() ?? file.path;

  useEffect(() => {
    let url: string | null = null;
    let live = true;
    setSide({ state: "loading" });
    loaders.fileBytes!(file.submodule, blob, 0, IMAGE_LIMIT).then(
      ({ size, bytes }) => {
        if (!live) return;
        if (size > IMAGE_LIMIT) return setSide({ state: "large", size });
        // A picture holds no script; the type only lets the web view draw a drawing's text.
        url = URL.createObjectURL(new Blob([bytes as BlobPart], isDrawing(file.path) ? { type: "image/svg+xml" } : {}));
        setSide({ state: "shown", url, size });
      },
      (error: unknown) => live && setSide({ state: "error", error: errorText(error) }),
    );
    return () => {
      live = false;
      if (url) URL.revokeObjectURL(url);
    };
  }, [blob, file.submodule, file.path, loaders, attempt]);
  const url = side.state === "shown" && !broken ? side.url : null;
  useEffect(() => {
    if (!url || !natural) return;
    onShown(caption, { caption, url, ...natural });
    return () => onShown(caption, null);
  }, [url, natural, caption, onShown]);

  const showOther = (
    <button type="button" className="link" onClick={onOther}>
      {isDrawing(file.path) ? "Show its text" : "Show its bytes"}
    </button>
  );
  return (
    <figure className="image-side">
      {side.state === "loading" && <p className="muted">Loading…</p>}
      {side.state === "error" && (
        <p className="patch-error">
          Could not load it: {side.error}{" "}
          <button type="button" className="link" onClick={() => setAttempt((n) => n + 1)}>
            Try again
          </button>
        </p>
      )}
      {side.state === "large" && (
        <p>
          Too large to show as an image ({sizeText(side.size)}). {showOther}
        </p>
      )}
      {side.state === "shown" &&
        (broken ? (
          <p>This image cannot be shown. {showOther}</p>
        ) : (
          <button type="button" className="image-look" aria-label={`Look closer at ${name}, ${caption.toLowerCase()}`} disabled={!natural} onClick={props.onLook}>
            <img
              src={side.url}
              alt={`${name}, ${caption.toLowerCase()}`}
              onLoad={(event) => setNatural({ width: event.currentTarget.naturalWidth, height: event.currentTarget.naturalHeight })}
              onError={() => setBroken(true)}
            />
          </button>
        ))}
      <figcaption>
        {[caption, natural && `${natural.width} × ${natural.height}`, side.state === "shown" ? sizeText(side.size) : null].filter(Boolean).join(" · ")}
      </figcaption>
    </figure>
  );
}

// A window of rows over the bytes of one side, read in chunks as it scrolls.
function Bytes({ file, loaders }: { file: FileDiffView; loaders: Loaders }) {
  const both = file.op !== "A" && file.op !== "D" && !!file.oldBlob && !!file.newBlob;
  const [shown, setShown] = useState<"before" | "after">(file.op === "D" ? "before" : "after");
  const blob = shown === "before" ? file.oldBlob! : file.newBlob!;
  const [chunks] = useState(() => new Map<string, Uint8Array | "failed">());
  const [sizes, setSizes] = useState<{ before: number | null; after: number | null }>({ before: null, after: null });
  // The first row shown, and where the rows stand in the scrolled range.
  const [{ top, at: rowsAt }, setShownAt] = useState({ top: 0, at: 0 });
  const [error, setError] = useState<string | null>(null);
  const [, redraw] = useState(0);

  const chunkKey = (which: string, at: number) => `${which}:${at}`;
  const read = (which: "before" | "after", at: number) => {
    const key = chunkKey(which, at);
    if (chunks.has(key)) return;
    chunks.set(key, "failed");
    const id = which === "before" ? file.oldBlob! : file.newBlob!;
    loaders.fileBytes!(file.submodule, id, at * CHUNK, CHUNK).then(
      ({ size, bytes }) => {
        chunks.set(key, bytes);
        while (chunks.size > KEPT_CHUNKS) chunks.delete(chunks.keys().next().value!);
        setSizes((was) => ({ ...was, [which]: size }));
        redraw((n) => n + 1);
      },
      (failure: unknown) => setError(errorText(failure)),
    );
  };

  const size = sizes[shown];
  const windowBox = useRef<HTMLDivElement>(null);
  const finder = both && loaders.fileChange ? loaders.fileChange : null;
  // The changed ranges found so far, each its start and its end (not in it), the one shown, and whether none follows the last.
  const [found, setFound] = useState<{ ranges: [number, number][]; at: number; end: boolean; looking: boolean }>({ ranges: [], at: -1, end: false, looking: false });
  const rowCount = size === null ? 0 : Math.ceil(size / 16);
  // How far the window scrolls, read from it once it is laid out.
  const farthest = () => {
    const box = windowBox.current;
    const laidOut = box && box.clientHeight > 0 ? box.scrollHeight - box.clientHeight : 0;
    return laidOut > 0 ? laidOut : Math.max(0, byteRange(rowCount) - WINDOW_ROWS * ROW_PX);
  };
  // The scroll set here, whose echo keeps the row it was set for.
  const setScroll = useRef<number | null>(null);
  // The row to go to, with the state that says so: scrolled to once drawn and
  // the size is known, so that a change found before it still is gone to.
  const goingTo = useRef<number | null>(null);
  useLayoutEffect(() => {
    const box = windowBox.current;
    const row = goingTo.current;
    if (row === null || rowCount === 0 || !box) return;
    goingTo.current = null;
    box.scrollTop = byteScrollOf(row, farthest(), rowCount);
    setScroll.current = box.scrollTop;
    setShownAt({ top: Math.min(row, Math.max(0, rowCount - WINDOW_ROWS)), at: box.scrollTop });
  });
  const goTo = (range: [number, number]) => void (goingTo.current = Math.max(0, Math.floor(range[0] / 16) - 3));
  const onScroll = (box: HTMLElement) => {
    if (setScroll.current !== null && Math.abs(box.scrollTop - setScroll.current) < 1) return;
    // Where the reader scrolls wins over a change still to be gone to.
    goingTo.current = null;
    setScroll.current = null;
    setShownAt({ top: firstByteRow(box.scrollTop, farthest(), rowCount), at: box.scrollTop });
  };
  const ask = (from: number, thenAt: number) => {
    if (!finder) return;
    setFound((was) => ({ ...was, looking: true }));
    finder(file.submodule, file.oldBlob!, file.newBlob!, from).then(
      (range) => {
        if (range) goTo(range);
        setFound((was) => (range ? { ranges: [...was.ranges, range], at: thenAt, end: false, looking: false } : { ...was, end: true, looking: false }));
      },
      (failure: unknown) => setError(errorText(failure)),
    );
  };
  useEffect(() => {
    if (finder) ask(0, 0);
    // The first change is asked for once, when the view opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const next = () => {
    if (found.at + 1 < found.ranges.length) {
      goTo(found.ranges[found.at + 1]);
      setFound({ ...found, at: found.at + 1 });
    } else if (!found.end) {
      const last = found.ranges[found.ranges.length - 1];
      ask(last ? last[1] : 0, found.at + 1);
    }
  };
  const previous = () => {
    if (found.at <= 0) return;
    goTo(found.ranges[found.at - 1]);
    setFound({ ...found, at: found.at - 1 });
  };
  const shownRange = found.ranges[found.at];
  const changeStatus =
    found.ranges.length === 0
      ? found.end
        ? "The bytes are the same in both."
        : null
      : shownRange
        ? `Change at ${shownRange[0].toString(16).padStart(8, "0")}, ${sizeText(shownRange[1] - shownRange[0])}${found.end && found.at === found.ranges.length - 1 ? ". No more after it." : ""}`
        : "No more changes after this.";
  useEffect(() => {
    if (error) return;
    const timer = setTimeout(() => {
      const first = Math.floor((top * 16) / CHUNK);
      const last = Math.floor(((top + WINDOW_ROWS) * 16) / CHUNK);
      for (let at = first; at <= last; at++) {
        read(shown, at);
        if (both) read(shown === "before" ? "after" : "before", at);
      }
    }, 60);
    return () => clearTimeout(timer);
  });

  const bytesAt = (which: "before" | "after", offset: number): Uint8Array | null => {
    const chunk = chunks.get(chunkKey(which, Math.floor(offset / CHUNK)));
    if (!chunk || chunk === "failed") return null;
    const from = offset % CHUNK;
    return chunk.slice(from, from + 16);
  };

  if (error)
    return (
      <p className="patch-error">
        Could not load the bytes: {error}{" "}
        <button
          type="button"
          className="link"
          onClick={() => {
            chunks.clear();
            setError(null);
          }}
        >
          Try again
        </button>
      </p>
    );
  const rows = [];
  for (let row = top; row < Math.min(rowCount, top + WINDOW_ROWS); row++) {
    const mine = bytesAt(shown, row * 16);
    const other = both ? bytesAt(shown === "before" ? "after" : "before", row * 16) : null;
    const differs = !!mine && !!other && (mine.length !== other.length || mine.some((byte, at) => byte !== other[at]));
    rows.push(
      <div
        key={row}
        className={"byte-row" + (differs ? (shown === "after" ? " add" : " del") : "")}
        title={differs && other ? (shown === "after" ? "Before: " : "After: ") + hexRow(row * 16, other).slice(10, 58).trim() : undefined}
      >
        {rowParts(row * 16, mine, differs ? other : null).map((part, at) =>
          part.differs ? (
            <mark key={at} className="byte-differs">
              {part.text}
            </mark>
          ) : (
            part.text
          ),
        )}
      </div>,
    );
  }
  return (
    <div className="bytes">
      {size === null ? (
        <p className="muted">Loading…</p>
      ) : both ? (
        <p>
          {sizes.before === null || sizes.after === null ? sizeText(size) : `${sizeText(sizes.before)} → ${sizeText(sizes.after)}, compared at the same offsets.`}{" "}
          <span className="chips">
            <button type="button" aria-pressed={shown === "before"} onClick={() => setShown("before")}>
              Before
            </button>
            <button type="button" aria-pressed={shown === "after"} onClick={() => setShown("after")}>
              After
            </button>
          </span>
        </p>
      ) : (
        <p>{sizeText(size)}</p>
      )}
      {finder && (
        <p className="byte-changes">
          <button type="button" disabled={found.at <= 0} onClick={previous}>
            Previous change
          </button>{" "}
          <button type="button" disabled={found.end && found.at >= found.ranges.length - 1} onClick={next}>
            {found.looking ? "Looking…" : "Next change"}
          </button>{" "}
          {changeStatus && <span className="muted">{changeStatus}</span>}
        </p>
      )}
      <div
        ref={windowBox}
        className="byte-window"
        style={{ height: WINDOW_ROWS * ROW_PX, overflowY: "auto" }}
        onScroll={(event) => onScroll(event.currentTarget)}
        data-blob={blob}
      >
        <div style={{ height: byteRange(rowCount), position: "relative" }}>
          <div style={{ position: "absolute", top: byteMapped(rowCount) ? Math.min(rowsAt, Math.max(0, byteRange(rowCount) - WINDOW_ROWS * ROW_PX)) : top * ROW_PX }}>{rows}</div>
        </div>
      </div>
    </div>
  );
}
