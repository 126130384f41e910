// The files that change often and are complex: churn times complexity, highest first.

import type { Hotspot } from "./types";

export function HotspotList({ hotspots }: { hotspots: Hotspot[] }) {
  if (hotspots.length === 0) return null;
  return (
    <section className="arch-hotspots" aria-label="Hot spots">
      <h3>Hot spots</h3>
      <table>
        <thead>
          <tr>
            <th>File</th>
            <th title="Commits that changed it">Churn</th>
            <th title="The sum over its functions">Complexity</th>
            <th>Score</th>
          </tr>
        </thead>
        <tbody>
          {hotspots.map((spot) => (
            <tr key={spot.path}>
              <td>
                <code>{spot.path}</code>
              </td>
              <td>{spot.churn}</td>
              <td>{spot.complexity}</td>
              <td>{spot.score}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </section>
  );
}
