// The page's entry: finds the root element, picks the backend and renders the
// root view inside the error boundary.

import "@fontsource/ibm-plex-sans/400.css";
import "@fontsource/ibm-plex-sans/400-italic.css";
import "@fontsource/ibm-plex-sans/500.css";
import "@fontsource/ibm-plex-sans/600.css";
import "@fontsource/ibm-plex-mono/400.css";
import "@fontsource/ibm-plex-mono/500.css";
import "@fontsource/space-grotesk/500.css";
import "@fontsource/space-grotesk/600.css";
import "./styles/frame.css";
import "./styles/stream.css";
import "./styles/review.css";
import "./styles/diff.css";
import "./styles/transcript.css";
import "./styles/new-stream.css";
import "./styles/history.css";
import "./styles/git.css";
import "./styles/agents.css";
import "./styles/git-log.css";
import "./styles/account.css";
import "./styles/architecture.css";
import "./styles/guide.css";

import { startTransition, StrictMode } from "react";
import { createRoot } from "react-dom/client";

import { rootElement, suppressContextMenu } from "./app/bootstrap";
import { ErrorBoundary } from "./app/ErrorBoundary";
import { connectDesktopBackend } from "./backend/desktop";
import { insideProgram } from "./bridge";
import { chooseBackend } from "./demo/choose";

const root = rootElement();
if (insideProgram()) suppressContextMenu();

// In the window the program says first what it serves, so that the first drawing
// offers only that; the question goes out while the views are read. In an
// ordinary browser the page runs on its own demo backend, read only then.
const backend = chooseBackend({
  inside: insideProgram(),
  search: window.location.search,
  desktop: () => connectDesktopBackend(),
  demo: async (setup) =>
    setup.mode === "guide" ? (await import("./demo/guideMode")).createGuideBackend(setup) : (await import("./demo/memory")).createDemoBackend(),
});

// The views are read and run apart from React itself, and first drawn as a
// transition, so that none of it makes the page wait long before it can draw.
void Promise.all([import("./app/RootView"), backend]).then(([{ RootView }, backend]) => {
  const view = createRoot(root);
  startTransition(() =>
    view.render(
      <StrictMode>
        <ErrorBoundary>
          <RootView backend={backend} />
        </ErrorBoundary>
      </StrictMode>,
    ),
  );
});
