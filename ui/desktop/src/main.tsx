import { StrictMode, useEffect, useState } from "react";
import { createRoot } from "react-dom/client";

import { insideProgram, invoke, listen } from "./bridge";

// The page that boots inside the program: it asks the program for its version
// and shows the events it hears, which is all the window needs until the
// interface's frame arrives.
function Boot() {
  const [version, setVersion] = useState<string>();
  const [problem, setProblem] = useState<string>();
  const [heard, setHeard] = useState<string[]>([]);

  useEffect(() => {
    if (!insideProgram()) {
      setProblem("This page runs inside Quorvell.");
      return;
    }
    invoke<string>("app_version").then(setVersion, (error: Error) => setProblem(error.message));
    const names = ["stream-changed", "turn-finished", "agent-delta", "session-changed", "sync-status"];
    const stops = names.map((name) => listen(name, (payload) => setHeard((all) => [...all.slice(-49), `${name} ${JSON.stringify(payload)}`])));
    return () => stops.forEach((stop) => stop());
  }, []);

  return (
    <main data-testid="boot">
      <h1>Quorvell</h1>
      {version && <p data-testid="version">Version {version}</p>}
      {problem && <p role="alert">{problem}</p>}
      <ul data-testid="heard">
        {heard.map((line, index) => (
          <li key={index}>{line}</li>
        ))}
      </ul>
    </main>
  );
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <Boot />
  </StrictMode>,
);
