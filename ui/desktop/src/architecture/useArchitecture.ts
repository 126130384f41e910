// A view's hold on one target's reading: starts it when asked and draws again
// whenever the readings change. Only the reading of the current key is given
// back, so what arrives for an earlier target is never shown for this one.

import { useEffect, useRef, useSyncExternalStore } from "react";

import { architectureLoads, type ArchitectureLoads, type Reading } from "./loads";
import type { ArchitectureLoaders, ReadProgress } from "./types";

export interface ArchitectureRead {
  reading: Reading | undefined;
  progress: ReadProgress | null;
}

export function useArchitecture(key: string, loaders: ArchitectureLoaders, started = true, loads: ArchitectureLoads = architectureLoads): ArchitectureRead {
  useSyncExternalStore(loads.subscribe, () => loads.version);
  const latest = useRef(loaders);
  latest.current = loaders;
  useEffect(() => {
    if (started) loads.start(key, latest.current);
  }, [key, started, loads]);
  const reading = loads.reading(key);
  return { reading, progress: reading?.state === "loading" ? loads.progress : null };
}
