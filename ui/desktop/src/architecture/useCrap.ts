// The CRAP answers a view has asked for, by module id ("" for every module):
// each read once, when first wanted while the layer is on; one that failed is
// read again when it is next wanted.

import { useEffect, useRef, useState } from "react";

import { errorText } from "../model/frame";
import type { ArchitectureLoaders, CrapView } from "./types";

export type CrapRead = { state: "loading" } | { state: "ready"; view: CrapView } | { state: "failed"; error: string };

export const ALL_MODULES = "";

export function useCrap(loaders: ArchitectureLoaders, on: boolean, wanted: readonly string[]): Record<string, CrapRead> {
  const [reads, setReads] = useState<Record<string, CrapRead>>({});
  const asked = useRef(new Set<string>());
  const live = useRef(true);
  useEffect(
    () => () => {
      live.current = false;
    },
    [],
  );
  const wants = JSON.stringify([...new Set(wanted)]);
  useEffect(() => {
    const read = loaders.crap;
    if (!on || !read) return;
    for (const at of JSON.parse(wants) as string[]) {
      if (asked.current.has(at)) continue;
      asked.current.add(at);
      setReads((was) => ({ ...was, [at]: { state: "loading" } }));
      read(at === ALL_MODULES ? undefined : at).then(
        (view) => live.current && setReads((was) => ({ ...was, [at]: { state: "ready", view } })),
        (error: unknown) => {
          asked.current.delete(at);
          if (live.current) setReads((was) => ({ ...was, [at]: { state: "failed", error: errorText(error) } }));
        },
      );
    }
  }, [on, wants, loaders]);
  return reads;
}
