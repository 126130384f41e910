// The drawn map: cards and lines in an SVG that zooms and moves. Every name is
// drawn as SVG text, never as markup.

import { useLayoutEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";

import type { CardCrap } from "./crap";
import { CARD_H, CARD_W, type Card, type Drawing, type Line, type Point } from "./layout";

export interface ArchitectureMapProps {
  drawing: Drawing;
  picked: string | null;
  // Cards the current finding names.
  marked: ReadonlySet<string>;
  layers: boolean;
  // With the CRAP layer on: each card's worst score and coverage, if it has any.
  crap?: ((card: Card) => CardCrap | null) | null;
  onPick(id: string | null): void;
  onEnter(card: Card): void;
}

const ZOOMS = [0.25, 0.35, 0.5, 0.7, 0.85, 1, 1.2, 1.5, 2];
const FULL = ZOOMS.indexOf(1);
// Below this a card's name is too small to read.
const READABLE = ZOOMS.indexOf(0.85);

// The zoom that shows the whole map in the room, at full size at most; never
// so small that the cards cannot be read: a larger map is then moved through.
export function fitZoom(map: { width: number; height: number }, room: { width: number; height: number }): number {
  const wanted = Math.min(room.width / map.width, room.height / map.height, 1);
  let best = READABLE;
  ZOOMS.forEach((value, at) => at > READABLE && value <= wanted && (best = at));
  return ZOOMS[best];
}

// Rounded at each bend, so that lines that share a gap still read apart.
function linePath(points: readonly Point[]): string {
  const [first, ...rest] = points;
  let path = `M${first.x},${first.y}`;
  rest.forEach((point, at) => {
    const next = rest[at + 1];
    if (!next) return void (path += ` L${point.x},${point.y}`);
    const before = at === 0 ? first : rest[at - 1];
    const r = Math.min(6, Math.abs(point.x - before.x + point.y - before.y) / 2, Math.abs(next.x - point.x + next.y - point.y) / 2);
    const inX = Math.sign(point.x - before.x) * r;
    const inY = Math.sign(point.y - before.y) * r;
    const outX = Math.sign(next.x - point.x) * r;
    const outY = Math.sign(next.y - point.y) * r;
    path += ` L${point.x - inX},${point.y - inY} Q${point.x},${point.y} ${point.x + outX},${point.y + outY}`;
  });
  return path;
}

const lineClass = (line: Line) =>
  ["arch-line", line.change, line.cycle && "cycle", line.unstable && "unstable", line.dashed && "dashed", line.optional && "optional"].filter(Boolean).join(" ");

const cardClass = (card: Card, picked: boolean, marked: boolean) =>
  ["arch-card", card.change, card.folder !== null && "group", card.module?.kind, card.module?.code?.outside && "outside", picked && "picked", marked && "marked"]
    .filter(Boolean)
    .join(" ");

function subtitle(card: Card): string {
  if (card.folder !== null) return card.count + " modules";
  const module = card.module!;
  const code = module.code;
  const what = code ? (code.outside ? "another module" : code.word) : module.kind;
  return card.change === "same" ? what : what + " · " + card.change;
}

function lineTitle(line: Line, names: Map<string, string>): string {
  const ends = (names.get(line.from) ?? line.from) + " → " + (names.get(line.to) ?? line.to);
  if (line.count > 1) return ends + ": " + line.count + (line.dashed ? " undeclared uses" : line.optional ? " optional dependencies" : " dependencies");
  return ends + (line.dashed ? ": used in the code, not declared" : line.optional ? ": optional" : "");
}

// Stands on the card's top edge, in the gap above it.
const CRAP_W = 104;

export function ArchitectureMap({ drawing, picked, marked, layers, crap, onPick, onEnter }: ArchitectureMapProps) {
  const [zoom, setZoom] = useState(FULL);
  const scroller = useRef<HTMLDivElement>(null);
  const zoomBar = useRef<HTMLDivElement>(null);
  const dragging = useRef<{ x: number; y: number; left: number; top: number; moved: boolean } | null>(null);
  const scale = ZOOMS[zoom];
  const byId = new Map(drawing.cards.map((card) => [card.id, card]));
  const names = new Map(drawing.cards.map((card) => [card.id, card.label]));

  const fit = () => {
    const box = scroller.current;
    if (!box || box.clientWidth === 0) return setZoom(FULL);
    // The zoom buttons stand over the box's foot: the map fits above them.
    const height = zoomBar.current && zoomBar.current.offsetTop > 0 ? zoomBar.current.offsetTop : box.clientHeight;
    setZoom(ZOOMS.indexOf(fitZoom(drawing, { width: box.clientWidth, height })));
  };
  // A new map is first drawn whole where it can be read whole; the zoom chosen on it stays while it is the same map.
  useLayoutEffect(fit, [drawing.width, drawing.height]); // eslint-disable-line react-hooks/exhaustive-deps
  const down = (event: ReactPointerEvent<HTMLDivElement>) => {
    const box = scroller.current;
    if (!box || event.button !== 0) return;
    dragging.current = { x: event.clientX, y: event.clientY, left: box.scrollLeft, top: box.scrollTop, moved: false };
  };
  const move = (event: ReactPointerEvent<HTMLDivElement>) => {
    const drag = dragging.current;
    const box = scroller.current;
    if (!drag || !box) return;
    const dx = event.clientX - drag.x;
    const dy = event.clientY - drag.y;
    if (Math.abs(dx) + Math.abs(dy) > 4) drag.moved = true;
    box.scrollLeft = drag.left - dx;
    box.scrollTop = drag.top - dy;
  };

  return (
    <div className="arch-map">
      <div className="arch-zoom" ref={zoomBar} role="group" aria-label="Zoom">
        <button type="button" aria-label="Zoom out" title="Zoom out" disabled={zoom === 0} onClick={() => setZoom(zoom - 1)}>
          −
        </button>
        <span className="muted">{Math.round(scale * 100)}%</span>
        <button type="button" aria-label="Zoom in" title="Zoom in" disabled={zoom === ZOOMS.length - 1} onClick={() => setZoom(zoom + 1)}>
          +
        </button>
        <button type="button" title="Show the whole map, as far as its cards can still be read" onClick={fit}>
          Fit
        </button>
      </div>
      <div
        className="arch-scroll"
        ref={scroller}
        onPointerDown={down}
        onPointerMove={move}
        onPointerUp={() => setTimeout(() => (dragging.current = null))}
        onPointerLeave={() => (dragging.current = null)}
        onWheel={(event) => {
          if (!event.ctrlKey) return;
          event.preventDefault();
          setZoom((at) => Math.max(0, Math.min(ZOOMS.length - 1, at + (event.deltaY < 0 ? 1 : -1))));
        }}
      >
        <svg
          className="arch-svg"
          width={drawing.width * scale}
          height={drawing.height * scale}
          viewBox={`0 0 ${drawing.width} ${drawing.height}`}
          role="group"
          aria-label="Modules and their dependencies"
          onClick={(event) => event.target === event.currentTarget && !dragging.current?.moved && onPick(null)}
        >
          {layers &&
            drawing.layers.map((layer) => (
              <g key={layer.level} className="arch-layer">
                <rect x={4} y={layer.y - 8} width={drawing.width - 8} height={layer.height + 16} rx={6} />
                <text x={10} y={layer.y - 12}>
                  {"Layer " + layer.level}
                </text>
              </g>
            ))}
          {drawing.lines.map((line) => {
            const from = byId.get(line.from);
            const to = byId.get(line.to);
            if (!from || !to) return null;
            return (
              <path key={line.key} className={lineClass(line)} d={linePath(line.points)} strokeWidth={Math.min(1.5 + Math.log2(line.count) * 1.5, 7)} markerEnd="url(#arch-arrow)">
                <title>{lineTitle(line, names)}</title>
              </path>
            );
          })}
          <defs>
            <marker id="arch-arrow" viewBox="0 0 8 8" refX="7" refY="4" markerWidth="7" markerHeight="7" orient="auto-start-reverse">
              <path d="M0,0 L8,4 L0,8 z" className="arch-arrow" />
            </marker>
          </defs>
          {drawing.cards.map((card) => {
            const scored = crap ? crap(card) : null;
            return (
              <g
                key={card.id}
                className={cardClass(card, card.id === picked, marked.has(card.id))}
                transform={`translate(${card.x},${card.y})`}
                role="button"
                tabIndex={0}
                aria-label={card.label}
                aria-pressed={card.id === picked}
                onClick={() => !dragging.current?.moved && onPick(card.id)}
                onDoubleClick={() => onEnter(card)}
                onKeyDown={(event) => {
                  if (event.key === "Enter") onEnter(card);
                  else if (event.key === " ") {
                    event.preventDefault();
                    onPick(card.id);
                  }
                }}
              >
                <title>{card.folder !== null ? card.folder + ": " + card.count + " modules" : card.module!.dir ? card.label + " in " + card.module!.dir : card.label}</title>
                <rect width={CARD_W} height={CARD_H} rx={6} />
                <text x={10} y={19} className="arch-name">
                  {card.label.length > 24 ? card.label.slice(0, 23) + "…" : card.label}
                </text>
                <text x={10} y={36} className="arch-sub">
                  {subtitle(card)}
                </text>
                {scored && (
                  <g className={["arch-crap", scored.tone].filter(Boolean).join(" ")} transform={`translate(${CARD_W - CRAP_W - 6},-8)`}>
                    <rect width={CRAP_W} height={15} rx={7} />
                    <text x={CRAP_W / 2} y={11} textAnchor="middle">
                      {scored.text}
                    </text>
                  </g>
                )}
              </g>
            );
          })}
        </svg>
      </div>
    </div>
  );
}
