// What the map's marks mean.

export function Legend() {
  return (
    <div className="arch-legend" role="note" aria-label="Legend">
      <p>
        <svg width="36" height="10" aria-hidden="true">
          <line x1="2" y1="5" x2="34" y2="5" className="arch-line" />
        </svg>{" "}
        A dependency a build file declares; the line goes from the module that depends to the one it depends on, which sits lower.
      </p>
      <p>
        <svg width="36" height="10" aria-hidden="true">
          <line x1="2" y1="5" x2="34" y2="5" className="arch-line dashed" />
        </svg>{" "}
        Dashed: the code uses the other module although no build file declares it.
      </p>
      <p>
        <svg width="36" height="10" aria-hidden="true">
          <line x1="2" y1="5" x2="34" y2="5" className="arch-line optional" strokeWidth="2" />
        </svg>{" "}
        Dotted: an optional dependency, one a feature turns on or a peer the dependents provide.
      </p>
      <p>
        <svg width="36" height="10" aria-hidden="true">
          <line x1="2" y1="5" x2="34" y2="5" className="arch-line" strokeWidth="5" />
        </svg>{" "}
        Thicker: several dependencies merged into one line between grouped cards; pointing at it tells how many.
      </p>
      <p>
        <span className="arch-swatch added" /> added by the change · <span className="arch-swatch removed" /> removed · <span className="arch-swatch changed" /> changed ·{" "}
        <span className="arch-swatch cycle" /> part of a cycle · <span className="arch-swatch unstable" /> depends on a less stable module
      </p>
      <p>A card with a count is a folder of modules: enter it to see them.</p>
    </div>
  );
}
