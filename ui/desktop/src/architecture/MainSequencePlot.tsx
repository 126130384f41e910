// Each module's abstractness against its instability, with the main sequence
// (A + I = 1) drawn across: a module far below it is concrete and hard to
// change, far above it abstract and little used.

import type { CodeView, ModuleView } from "./types";

const SIZE = 220;
const PAD = 26;

export interface SequencePoint {
  id: string;
  name: string;
  abstractness: number;
  instability: number;
  distance: number;
}

export function sequencePoints(modules: ModuleView[], code: CodeView, end: "before" | "after"): SequencePoint[] {
  const byId = new Map(modules.map((module) => [module.id, module]));
  const points: SequencePoint[] = [];
  for (const entry of code.modules) {
    const counts = entry[end];
    const metrics = byId.get(entry.id)?.[end];
    if (!counts || !metrics || counts.types === 0) continue;
    const abstractness = counts.abstracts / counts.types;
    points.push({ id: entry.id, name: byId.get(entry.id)!.name, abstractness, instability: metrics.instability, distance: Math.abs(abstractness + metrics.instability - 1) });
  }
  return points;
}

export function MainSequencePlot({ points }: { points: SequencePoint[] }) {
  if (points.length === 0) return null;
  const at = (value: number) => PAD + value * (SIZE - 2 * PAD);
  return (
    <section className="arch-sequence" aria-label="Main sequence">
      <h3>Main sequence</h3>
      <svg width={SIZE} height={SIZE} role="img" aria-label="Abstractness against instability">
        <rect x={PAD} y={PAD} width={SIZE - 2 * PAD} height={SIZE - 2 * PAD} className="arch-plot-box" />
        <line x1={at(0)} y1={SIZE - at(1)} x2={at(1)} y2={SIZE - at(0)} className="arch-plot-line" />
        <text x={SIZE / 2} y={SIZE - 6} textAnchor="middle" className="arch-sub">
          instability
        </text>
        <text x={10} y={SIZE / 2} textAnchor="middle" className="arch-sub" transform={`rotate(-90 10 ${SIZE / 2})`}>
          abstractness
        </text>
        {points.map((point) => (
          <circle key={point.id} cx={at(point.instability)} cy={SIZE - at(point.abstractness)} r={4} className={point.distance > 0.5 ? "arch-dot far" : "arch-dot"}>
            <title>{point.name + ": A " + point.abstractness.toFixed(2) + ", I " + point.instability.toFixed(2) + ", distance " + point.distance.toFixed(2)}</title>
          </circle>
        ))}
      </svg>
    </section>
  );
}
