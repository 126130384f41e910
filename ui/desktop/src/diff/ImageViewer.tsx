// A closer look at a changed image: a layer over the window with one side at a
// time, fitted to the window or at full size, panned by dragging.

import { useEffect, useLayoutEffect, useRef, useState, type MouseEvent as PressEvent } from "react";
import { createPortal } from "react-dom";

// One side's picture as its card drew it.
export interface ShownImage {
  caption: "Before" | "After";
  url: string;
  width: number;
  height: number;
}

// A press that moves further than this is a drag, not a click.
const DRAG_PX = 3;

// The scale at which an image fits the stage, never above its full size.
export function fitScale(image: { width: number; height: number }, stage: { width: number; height: number }): number {
  if (image.width <= 0 || image.height <= 0 || stage.width <= 0 || stage.height <= 0) return 1;
  return Math.min(1, stage.width / image.width, stage.height / image.height);
}

// "{width} × {height}", with the scale when the image is drawn smaller.
export function sizeLine(image: { width: number; height: number }, scale: number): string {
  const size = `${image.width} × ${image.height}`;
  return scale < 1 ? `${size}, shown at ${Math.round(scale * 100)}%` : size;
}

// Where the stage should scroll to, at full size, so that the image's point
// (x, y) stands at (left, top) of the stage's box.
interface Aim {
  x: number;
  y: number;
  left: number;
  top: number;
}

export function ImageViewer({ name, images, first, onClose }: { name: string; images: readonly ShownImage[]; first: ShownImage["caption"]; onClose(): void }) {
  const [caption, setCaption] = useState(first);
  const image = images.find((one) => one.caption === caption) ?? images[0];
  const [full, setFull] = useState(false);
  const stage = useRef<HTMLDivElement>(null);
  const picture = useRef<HTMLImageElement>(null);
  const [room, setRoom] = useState({ width: 0, height: 0 });
  const aim = useRef<Aim | null>(null);
  const latest = useRef({ onClose, full, images });
  latest.current = { onClose, full, images };

  // The focus goes back where it was when the layer closes.
  const layer = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const before = document.activeElement;
    layer.current?.focus();
    return () => {
      if (before instanceof HTMLElement && before.isConnected) before.focus();
    };
  }, []);

  useLayoutEffect(() => {
    const box = stage.current;
    if (!box) return;
    const measure = () => setRoom({ width: box.clientWidth, height: box.clientHeight });
    measure();
    if (typeof ResizeObserver === "undefined") {
      window.addEventListener("resize", measure);
      return () => window.removeEventListener("resize", measure);
    }
    const observer = new ResizeObserver(measure);
    observer.observe(box);
    return () => observer.disconnect();
  }, []);

  const scale = image ? fitScale(image, room) : 1;
  const fits = scale >= 1;
  const shownAt = full || fits ? 1 : scale;

  // Full size around a point of the image that stays where it stands on the stage.
  const zoomAt = (x: number, y: number, left: number, top: number) => {
    aim.current = { x, y, left, top };
    setFull(true);
  };
  const toggle = () => {
    if (!image || fits) return;
    if (full) setFull(false);
    else zoomAt(image.width / 2, image.height / 2, room.width / 2, room.height / 2);
  };
  useLayoutEffect(() => {
    const box = stage.current;
    if (!full || !box || !aim.current) return;
    box.scrollLeft = Math.max(0, aim.current.x - aim.current.left);
    box.scrollTop = Math.max(0, aim.current.y - aim.current.top);
    aim.current = null;
  }, [full]);

  // Keys go to the layer alone while it is open: the viewer's own keys would act on what is behind it.
  const keys = useRef<(event: KeyboardEvent) => void>(() => undefined);
  keys.current = (event: KeyboardEvent) => {
    event.stopImmediatePropagation();
    const { images } = latest.current;
    if (event.key === "Escape") latest.current.onClose();
    else if (event.key === "ArrowLeft" && images.length > 0) setCaption(images[0].caption);
    else if (event.key === "ArrowRight" && images.length > 0) setCaption(images[images.length - 1].caption);
    else if (event.key === " ") toggle();
    else return;
    event.preventDefault();
  };
  useEffect(() => {
    const listener = (event: KeyboardEvent) => keys.current(event);
    window.addEventListener("keydown", listener, true);
    return () => window.removeEventListener("keydown", listener, true);
  }, []);

  // A press on the stage pans when it moves; else, on the picture it zooms, beside it it closes.
  const press = (down: PressEvent) => {
    if (down.button !== 0) return;
    const box = stage.current!;
    const onPicture = down.target === picture.current;
    const start = { x: down.clientX, y: down.clientY, left: box.scrollLeft, top: box.scrollTop };
    let dragged = false;
    const move = (event: MouseEvent) => {
      const dx = event.clientX - start.x;
      const dy = event.clientY - start.y;
      if (!dragged && Math.hypot(dx, dy) <= DRAG_PX) return;
      dragged = true;
      // A fitted picture has nowhere to go.
      if (!latest.current.full) return;
      box.scrollLeft = start.left - dx;
      box.scrollTop = start.top - dy;
    };
    const up = () => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
      if (dragged) return;
      if (!onPicture) return latest.current.onClose();
      if (fits) return;
      if (latest.current.full) return setFull(false);
      const drawn = picture.current!.getBoundingClientRect();
      const area = box.getBoundingClientRect();
      zoomAt((start.x - drawn.left) / scale, (start.y - drawn.top) / scale, start.x - area.left, start.y - area.top);
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
    down.preventDefault();
  };

  return createPortal(
    <div ref={layer} className="image-viewer" role="dialog" aria-modal="true" aria-label={name} tabIndex={-1}>
      <header className="image-viewer-head">
        <strong>{name}</strong>
        {images.length > 1 && (
          <span className="chips" role="group" aria-label="Side">
            {images.map((one) => (
              <button key={one.caption} type="button" aria-pressed={one.caption === image?.caption} onClick={() => setCaption(one.caption)}>
                {one.caption}
              </button>
            ))}
          </span>
        )}
        {image && <span className="muted">{sizeLine(image, shownAt)}</span>}
        <button type="button" disabled={fits} onClick={toggle}>
          {full && !fits ? "Fit" : "Full size"}
        </button>
        <button type="button" className="icon" title="Close (Esc)" aria-label="Close (Esc)" onClick={onClose}>
          ×
        </button>
      </header>
      <div ref={stage} className={"image-viewer-stage" + (full && !fits ? " full" : "")} onMouseDown={press}>
        {image && (
          <img
            ref={picture}
            src={image.url}
            alt={`${name}, ${image.caption.toLowerCase()}`}
            draggable={false}
            style={{ width: image.width * shownAt, height: image.height * shownAt }}
          />
        )}
      </div>
    </div>,
    document.body,
  );
}
