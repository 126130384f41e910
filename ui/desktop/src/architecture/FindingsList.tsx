// The findings in their order, each with its message and where it points;
// "Next finding" walks them, and the current one is marked on the map.

import { useEffect, useRef } from "react";

import { findingKey, KIND_LABELS, placeText } from "./texts";
import type { Finding } from "./types";

export function FindingsList({ findings, current, onCurrent }: { findings: Finding[]; current: number | null; onCurrent(at: number): void }) {
  const list = useRef<HTMLOListElement>(null);
  useEffect(() => {
    if (current === null) return;
    list.current?.children[current]?.scrollIntoView?.({ block: "nearest" });
  }, [current]);
  if (findings.length === 0) return <p className="muted">No findings.</p>;
  return (
    <section className="arch-findings" aria-label="Findings">
      <header>
        <h3>{"Findings (" + findings.length + ")"}</h3>
        <button type="button" onClick={() => onCurrent(current === null ? 0 : (current + 1) % findings.length)}>
          Next finding
        </button>
      </header>
      {current !== null && (
        <p className="arch-current" role="status">
          {current + 1 + " of " + findings.length + ": " + findings[current].message}
          {findings[current].at && <code>{" " + placeText(findings[current].at!)}</code>}
        </p>
      )}
      <ol ref={list}>
        {findings.map((finding, at) => (
          <li key={findingKey(finding, at)} className={["arch-finding", finding.status, at === current && "current"].filter(Boolean).join(" ")}>
            <button type="button" className="link" aria-current={at === current} onClick={() => onCurrent(at)}>
              <span className="arch-kind">{KIND_LABELS[finding.kind] ?? finding.kind}</span>
              <span className={"arch-status " + finding.status}>{finding.status}</span>
            </button>
            <p>{finding.message}</p>
            {finding.at && <code className="arch-place">{placeText(finding.at)}</code>}
            {finding.fix && <p className="muted">{finding.fix}</p>}
          </li>
        ))}
      </ol>
    </section>
  );
}
