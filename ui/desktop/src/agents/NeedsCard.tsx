// What an agent needs installed on this computer before it runs: Node.js for npx, uv for uvx.

import { NODE_DOWNLOADS, platform, UV_DOWNLOADS, UV_INSTALL } from "./platform";
import type { Needs } from "./types";

export interface NeedsCardProps {
  needs: Needs;
  who: string | null;
  openLink(url: string): void;
  restart?(): void;
}

export function NeedsCard({ needs, who, openLink, restart }: NeedsCardProps) {
  const node = needs === "node";
  const where = platform();
  const title =
    (who ?? (node ? "Agents that run with npx" : "Agents that run with uvx")) + " " + (who ? "needs" : "need") + " " + (node ? "Node.js" : "uv");
  return (
    <div className="card needs-card" role="note" aria-label={title}>
      <strong>{title}</strong>
      {node ? (
        <p>
          It runs with <code>npx</code>, which comes with Node.js. Install Node.js (the LTS version)
          {where === "linux" ? (
            <>
              {" with your package manager, such as "}
              <code>sudo apt install nodejs npm</code>
              {", or from nodejs.org"}
            </>
          ) : (
            " from nodejs.org"
          )}
          , then restart Quorvell.
        </p>
      ) : (
        <p>
          It runs with <code>uvx</code>, which comes with uv, the Python package runner. Install it with{" "}
          <code>{where === "windows" ? UV_INSTALL.windows : UV_INSTALL.other}</code>
          {where === "mac" && (
            <>
              {" or "}
              <code>brew install uv</code>
            </>
          )}
          , then restart Quorvell.
        </p>
      )}
      <div className="actions">
        <button type="button" onClick={() => openLink(node ? NODE_DOWNLOADS : UV_DOWNLOADS)}>
          {node ? "Get Node.js" : "Get uv"}
        </button>
        {restart && (
          <button type="button" onClick={restart}>
            Restart Quorvell
          </button>
        )}
      </div>
    </div>
  );
}
