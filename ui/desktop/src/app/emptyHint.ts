// The one hint the empty main area shows, first match wins, and what its
// message box says of the stream a prompt there starts.

import type { WorkspaceState } from "../model/types";

export interface EmptyFacts {
  web: boolean;
  signedIn: boolean;
  canStartProjects: boolean;
  project: string | null;
  workspace: string | null;
  wsState: WorkspaceState | null;
}

export function emptyHint(facts: EmptyFacts): string {
  if (facts.web) return facts.signedIn ? "Pick a stream from the sidebar, or find any stream on the server in Team streams." : "Sign in to see the streams you review.";
  if (facts.project === null) {
    return facts.canStartProjects
      ? "Ask the agent below, such as to clone a project or start a new one, or start a stream in a folder you have."
      : "Open a git checkout to start.";
  }
  if (facts.workspace !== null && facts.wsState !== null && !facts.wsState.stream) {
    return "No stream on " + (facts.wsState.branch ?? "this checkout's detached HEAD") + " yet.";
  }
  return "Pick a stream, or start one.";
}

// A prompt there starts a stream of its own with no project, whether one is open or not.
export function askAnywhereHint(projectName: string | null): string {
  if (projectName === null) return "Ask the agent anything (Ctrl+Enter): to clone a project or start a new one, or just to talk. It starts a stream with no project yet.";
  return `Ask the agent anything (Ctrl+Enter): it starts a stream of its own, outside ${projectName}. New stream… starts one in ${projectName}.`;
}
