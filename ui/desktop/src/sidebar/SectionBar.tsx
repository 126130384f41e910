// The bar of a foldable section: its arrow, label and count.

import type { ReactNode } from "react";

export interface SectionBarProps {
  label: string;
  count: number;
  open: boolean;
  onToggle(): void;
  extra?: ReactNode;
}

export function SectionBar({ label, count, open, onToggle, extra }: SectionBarProps) {
  return (
    <div className="section-bar">
      <button type="button" className="section-toggle" aria-expanded={open} onClick={onToggle}>
        <span className="arrow">{open ? "▾" : "▸"}</span>
        <span className="label">{label}</span>
        <span className="count">{count}</span>
      </button>
      {extra}
    </div>
  );
}
