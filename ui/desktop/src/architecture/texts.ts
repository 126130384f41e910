// Small texts the architecture views share.

import type { Finding, FindingKind, Place } from "./types";

export const plural = (count: number, one: string, more = one + "s") => count + " " + (count === 1 ? one : more);

export const placeText = (place: Place) => (place.line ? place.path + ":" + place.line : place.path);

export const KIND_LABELS: Record<FindingKind, string> = {
  cycle: "Cycle",
  "unstable-dependency": "Depends on a less stable module",
  "concrete-dependency": "A concrete class where an interface would do",
  "reaches-inside": "Reaches inside another module",
  "wider-than-used": "Wider than used",
  "against-layers": "Against the layers",
  "separate-part": "A separate part",
  "cycle-through-code": "Cycle through the code",
  "unused-dependency": "Unused dependency",
  "changes-together": "Changes together",
  "ambiguous-name": "A name several modules carry",
  "read-in-part": "A build file read only in part",
};

export const findingKey = (finding: Finding, at: number) => at + ":" + finding.kind + ":" + finding.modules.join(",");
