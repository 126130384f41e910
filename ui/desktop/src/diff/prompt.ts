// What the question about a file's change carries besides its rows: the facts
// the diff shows per hunk, earlier steps' sentences about the file, and which
// turn made each row.

import type { PlanEntryData } from "../model/app";
import { clockTime } from "../stream/transcript/text";
import { stepsOfRows, stepTag } from "./attribution";
import { explainPrompt } from "./explain";
import { factsOf, type DiffFile } from "./facts";
import type { MadeBy } from "./origins";
import type { PatchRow } from "./patch";
import { othersOf, planMaterial, symbolsOf } from "./traces";
import type { StepView } from "./types";

export interface Material {
  about: string | null;
  path: string;
  hunks: readonly (readonly PatchRow[])[];
  records: readonly MadeBy[];
  // Every file of the diff, for the facts; none leaves them out.
  files?: readonly DiffFile[];
  plan?: readonly PlanEntryData[];
  steps?: readonly StepView[] | null;
  time?(ms: number): string;
}

export function questionOf(material: Material): string {
  const { path, hunks, records } = material;
  const files = material.files ?? [];
  const own = new Set(records.map((made) => made.turn).filter((turn): turn is string => turn !== null));
  const added = hunks.flatMap((rows) => rows.filter((row) => row.kind === "add").map((row) => row.text.slice(1)));
  const others = othersOf(
    files.map((file) => file.path),
    path,
  );
  const time = material.time ?? clockTime;
  const steps = material.steps;
  return explainPrompt({
    about: material.about,
    path,
    hunks,
    records,
    facts: files.length > 0 ? hunks.map((rows) => factsOf(path, rows, files)) : undefined,
    plan: planMaterial(material.plan ?? [], own, symbolsOf(path, added), others),
    tags: steps ? hunks.map((rows) => stepsOfRows(steps, path, rows).map((step) => stepTag(step, time))) : undefined,
    time,
  });
}
