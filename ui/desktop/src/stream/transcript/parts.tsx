// Small pieces that many entries share: chips, marks, folds and a clock tick.

import { useEffect, useState, type ReactNode } from "react";

import { oneLine, shortHash } from "./text";

export function Chip({ children, title }: { children: ReactNode; title?: string }) {
  return (
    <code className="chip" title={title}>
      {children}
    </code>
  );
}

export const HashChip = ({ sha }: { sha: unknown }) => (typeof sha === "string" && sha ? <Chip title={sha}>{shortHash(sha)}</Chip> : null);

export const Withheld = ({ shown }: { shown: boolean }) =>
  shown ? (
    <span className="withheld" title="Kept off the team server because it looks like it holds a secret">
      🔒 not shared
    </span>
  ) : null;

export const OneLineCode = ({ text }: { text: string | null | undefined }) => (
  <code className="one-line" title={text ?? ""}>
    {oneLine(text)}
  </code>
);

export const Spinner = () => <span className="spinner" aria-hidden="true" />;

// A fold draws its body only while open, so long closed bodies cost nothing.
// It follows `open` whenever that changes; in between the reader may toggle it.
export function Fold({ summary, className, open = false, children }: { summary: ReactNode; className?: string; open?: boolean; children: ReactNode }) {
  const [shown, setShown] = useState(open);
  const [was, setWas] = useState(open);
  if (was !== open) {
    setWas(open);
    setShown(open);
  }
  return (
    <details className={className} open={shown} onToggle={(event) => setShown(event.currentTarget.open)}>
      <summary>{summary}</summary>
      {shown && children}
    </details>
  );
}

// Redraws every `every` ms while `active`, for entries that show a running
// time; it only redraws and asks the program nothing.
export function useTick(active: boolean, every = 1000) {
  const [, setTick] = useState(0);
  useEffect(() => {
    if (!active) return;
    const timer = setInterval(() => setTick((tick) => tick + 1), every);
    return () => clearInterval(timer);
  }, [active, every]);
}
