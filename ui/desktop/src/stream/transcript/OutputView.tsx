// What a tool call printed: the first lines, the rest on request.

import { useState } from "react";

import { outputLines } from "./text";

export function OutputView({ text, truncated }: { text: string; truncated: boolean }) {
  const [all, setAll] = useState(false);
  const { lines, all: every } = outputLines(text);
  const more = every.length > lines.length || truncated;
  return (
    <div className="output">
      <pre>{(all ? every : lines).join("\n")}</pre>
      {more && (
        <button type="button" className="link" onClick={() => setAll(!all)}>
          {all ? "Show less" : `Show all ${every.length} lines${truncated ? " (cut when recorded)" : ""}`}
        </button>
      )}
    </div>
  );
}
