// A drag handle that also moves with the arrow keys; `onMove` takes the change rightwards.

export function Edge({ label, step, onMove, onDrag, className }: { label: string; step: number; onMove(delta: number): void; onDrag(x: number): void; className: string }) {
  return (
    <div
      role="separator"
      aria-label={label}
      aria-orientation="vertical"
      tabIndex={0}
      className={className}
      onKeyDown={(event) => {
        if (event.key === "ArrowLeft") onMove(-step);
        else if (event.key === "ArrowRight") onMove(step);
        else return;
        event.preventDefault();
        event.stopPropagation();
      }}
      onPointerDown={(event) => {
        event.preventDefault();
        const move = (moved: PointerEvent) => onDrag(moved.clientX);
        const up = () => {
          window.removeEventListener("pointermove", move);
          window.removeEventListener("pointerup", up);
        };
        window.addEventListener("pointermove", move);
        window.addEventListener("pointerup", up);
      }}
    />
  );
}
