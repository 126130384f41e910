// The "×" beside a sidebar row that puts the stream away.

export function HideButton({ title, onHide }: { title: string; onHide(): void }) {
  return (
    <button
      type="button"
      className="hide"
      title="Hide from the sidebar; it comes back when it needs your review"
      aria-label={"Hide " + (title || "this stream") + " from the sidebar"}
      onClick={onHide}
    >
      ×
    </button>
  );
}
