// The product's mark, drawn in the text colour of where it stands, and the mark
// with the product's name.

export function Mark({ size }: { size: number }) {
  return (
    <svg viewBox="0 0 20 20" width={size} height={size} aria-hidden="true">
      <circle cx="9" cy="9" r="6.5" fill="none" stroke="currentColor" strokeWidth="2.2" />
      <path d="M12.5 12.5 17 17" stroke="currentColor" strokeWidth="2.2" strokeLinecap="round" />
    </svg>
  );
}

export function MarkAndName({ size }: { size: number }) {
  return (
    <span className="mark" role="img" aria-label="Quorvell">
      <Mark size={size} />
      <span className="name" aria-hidden="true">
        Quorvell
      </span>
    </span>
  );
}
