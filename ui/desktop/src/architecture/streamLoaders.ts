// The readers of a stream's architecture for what the diff viewer shows: a turn,
// or the scope the architecture commands know ("branch" also for the commits,
// "since-review"), or the whole stream.

import type { Backend } from "../model/app";
import type { ArchitectureLoaders } from "./types";

export interface StreamArchitecture {
  key: string;
  loaders: ArchitectureLoaders;
}

export function architectureScope(scope: string | null): string | null {
  if (scope === "branch" || scope === "commits") return "branch";
  if (scope === "since-review") return "since-review";
  return null;
}

// `version` names what the diff shows (its ends), so that a stream that moved on is read again.
export function streamArchitecture(backend: Backend, stream: string, scope: string | null, turn: string | null, version = ""): StreamArchitecture | null {
  const read = backend.streamArchitecture;
  if (!read) return null;
  const asked = turn === null ? architectureScope(scope) : null;
  const code = backend.streamArchitectureCode;
  const inside = backend.streamArchitectureInside;
  const file = backend.streamArchitectureFile;
  const crap = backend.streamArchitectureCrap;
  const progress = backend.architectureProgress;
  return {
    key: stream + ":architecture:" + (turn !== null ? "turn:" + turn : (asked ?? "stream")) + (version ? ":" + version : ""),
    loaders: {
      view: () => read(stream, turn, asked),
      code: code && (() => code(stream, turn, asked)),
      inside: inside && ((module: string) => inside(stream, turn, asked, module)),
      file: file && ((path: string, before: boolean) => file(stream, turn, asked, path, before)),
      crap: crap && ((module?: string) => crap(stream, turn, asked, module)),
      progress: progress && (() => progress()),
    },
  };
}
