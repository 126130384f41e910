// The speech bubble of a stream that waits for the user, with its reasons.

export function WaitMark({ lines }: { lines: readonly string[] }) {
  if (lines.length === 0) return null;
  return (
    <span className="wait-mark" role="img" title={lines.join("\n")} aria-label={lines.join("; ")}>
      <svg viewBox="0 0 16 16" width="12" height="12" aria-hidden="true">
        <path d="M2 3.5A1.5 1.5 0 0 1 3.5 2h9A1.5 1.5 0 0 1 14 3.5v6a1.5 1.5 0 0 1-1.5 1.5H7l-3 3v-3h-.5A1.5 1.5 0 0 1 2 9.5z" fill="currentColor" />
      </svg>
    </span>
  );
}
