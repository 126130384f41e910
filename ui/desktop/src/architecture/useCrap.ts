// The CRAP answers a view has asked for, by module id ("" for every module):
// each read when first wanted while the layer is on, and again each time the
// layer is turned on, since the policy or the reports may have changed since;
// the answer read before shows until the new one comes. One that failed is
// read again when it is next wanted.

import { useEffect, useRef, useState } from "react";

import { errorText } from "../model/frame";
import type { ArchitectureLoaders, CrapView } from "./types";

export type CrapRead = { state: "loading" } | { state: "ready"; view: CrapView } | { state: "failed"; error: string };

export const ALL_MODULES = "";

export function useCrap(loaders: ArchitectureLoaders, on: boolean, wanted: readonly string[]): Record<string, CrapRead> {
  const [reads, setReads] = useState<Record<string, CrapRead>>({});
  const asked = useRef(new Set<string>());
  // The latest read of each place: an older answer that comes later is dropped.
  const latest = useRef(new Map<string, number>());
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
    if (!on) asked.current.clear();
    if (!on || !read) return;
    for (const at of JSON.parse(wants) as string[]) {
      if (asked.current.has(at)) continue;
      asked.current.add(at);
      const token = (latest.current.get(at) ?? 0) + 1;
      latest.current.set(at, token);
      const current = () => live.current && latest.current.get(at) === token;
      setReads((was) => (was[at]?.state === "ready" ? was : { ...was, [at]: { state: "loading" } }));
      read(at === ALL_MODULES ? undefined : at).then(
        (view) => current() && setReads((was) => ({ ...was, [at]: { state: "ready", view } })),
        (error: unknown) => {
          if (!current()) return;
          asked.current.delete(at);
          setReads((was) => ({ ...was, [at]: { state: "failed", error: errorText(error) } }));
        },
      );
    }
  }, [on, wants, loaders]);
  return reads;
}
