// The guide's pictures by the key its text names them with: the screenshots
// with the size of their asset and what each shows, and the drawing.

import architecture from "./img/architecture.svg?raw";

export interface Figure {
  key: string;
  width: number;
  height: number;
  subject: string;
}

export const FIGURES: readonly Figure[] = [
  { key: "img/sign-in.webp", width: 520, height: 424, subject: "the sign-in dialog filled in" },
  { key: "img/new-stream.webp", width: 520, height: 635, subject: "the new-stream dialog with a new branch" },
  { key: "img/later.webp", width: 1280, height: 800, subject: "Rowan's stream with no project yet" },
  { key: "img/next-step.webp", width: 520, height: 556, subject: "starting a review step with another agent, clean" },
  { key: "img/earlier-step.webp", width: 740, height: 216, subject: "the plan as an earlier step" },
  { key: "img/stream-menu.webp", width: 756, height: 160, subject: "the stream's ⋯ menu" },
  { key: "img/stream.webp", width: 1280, height: 800, subject: "a stream with prompt, steps, answer and change line" },
  { key: "img/subagents.webp", width: 456, height: 337, subject: "the agents card" },
  { key: "img/questions.webp", width: 456, height: 424, subject: "the questions card" },
  { key: "img/detour.webp", width: 724, height: 160, subject: "a folded detour" },
  { key: "img/agents.webp", width: 720, height: 768, subject: "the agents manager with the registry" },
  { key: "img/other-editors.webp", width: 680, height: 790, subject: "the editors entry for quorvell-acp" },
  { key: "img/turn-changes.webp", width: 1280, height: 800, subject: "a turn's diff" },
  { key: "img/why-line.webp", width: 1280, height: 800, subject: "why a line is as it is" },
  { key: "img/edit.webp", width: 1280, height: 800, subject: "editing in the diff" },
  { key: "img/arch-diff.webp", width: 1280, height: 800, subject: "the architecture Diff view" },
  { key: "img/arch-context.webp", width: 1280, height: 800, subject: "the Context view" },
  { key: "img/arch-findings.webp", width: 1199, height: 752, subject: "a finding" },
  { key: "img/arch-crap.webp", width: 995, height: 752, subject: "CRAP scores" },
  { key: "img/git.webp", width: 1280, height: 800, subject: "the Git tab" },
  { key: "img/reviewers.webp", width: 520, height: 327, subject: "the reviewers dialog" },
  { key: "img/review.webp", width: 1280, height: 800, subject: "a reviewer's question answered by the agent" },
  { key: "img/review-files.webp", width: 1280, height: 800, subject: "reviewing file by file" },
  { key: "img/turns.webp", width: 1280, height: 800, subject: "the By turn view" },
  { key: "img/checklist.webp", width: 740, height: 524, subject: "the ready checklist" },
  { key: "img/check-run.webp", width: 1280, height: 800, subject: "a check run by the agent" },
  { key: "img/land.webp", width: 520, height: 240, subject: "the Land dialog" },
  { key: "img/land-skill.webp", width: 520, height: 304, subject: "landing through a landing skill" },
  { key: "img/land-when-ready.webp", width: 520, height: 343, subject: "land when ready" },
  { key: "img/queue.webp", width: 740, height: 524, subject: "a stream in the merge queue" },
  { key: "img/team.webp", width: 1280, height: 800, subject: "team streams searched" },
  { key: "img/history.webp", width: 1280, height: 800, subject: "the History tab" },
];

export const DRAWINGS: Readonly<Record<string, string>> = { "img/architecture.svg": architecture };

// The screenshots that are there: a figure whose asset is missing shows its
// subject in its place, at its size.
const assets = import.meta.glob<string>("./img/*.webp", { eager: true, query: "?url", import: "default" });

export const figureOf = (key: string): Figure | undefined => FIGURES.find((figure) => figure.key === key);

export const assetOf = (key: string): string | null => assets[`./${key}`] ?? null;
