// Desktop notices as the page decides them: which kinds the user wants, which
// stay on screen, and which are not needed because the stream is in front.

import type { Tab } from "./app";
import { readStored, writeStored } from "./prefs";

export const NOTICE_KINDS = [
  { kind: "agent", label: "My agent finishes a turn or asks for permission" },
  { kind: "review", label: "Reviews, comments and questions on my streams" },
  { kind: "check", label: "Checks, the merge queue and landing" },
  { kind: "reviewing", label: "Streams I review: a review asked, a change since, a reply to me" },
] as const;

// One entry of the "notices" event, as the program works it out.
export interface Notice {
  stream: string;
  kind: string;
  title: string;
  body: string;
}

const onKey = (kind: string) => "notices:" + kind;
const keepKey = (kind: string) => "notices:" + kind + ":keep";

export const kindOn = (kind: string): boolean => readStored(onKey(kind)) !== "off";
export const kindKept = (kind: string): boolean => readStored(keepKey(kind)) === "on";
export const storeKindOn = (kind: string, on: boolean): void => writeStored(onKey(kind), on ? null : "off");
export const storeKindKept = (kind: string, keep: boolean): void => writeStored(keepKey(kind), keep ? "on" : null);

// What the user has in front of them when a notice arrives.
export interface NoticeScene {
  focused: boolean;
  selected: string | null;
  tab: Tab;
}

// Null when the notice is not to be shown; else whether it stays until closed.
// Storage is read afresh each time, so a change in the menu applies to the next notice.
export function noticeChoice(notice: Notice, scene: NoticeScene): { keep: boolean } | null {
  if (!kindOn(notice.kind)) return null;
  if (scene.focused && scene.tab === "stream" && scene.selected === notice.stream) return null;
  return { keep: kindKept(notice.kind) };
}

const isText = (value: unknown): value is string => typeof value === "string";

// Window payloads arrive untyped; an entry without its texts cannot be shown.
export function asNotice(value: unknown): Notice | null {
  const n = value as Record<string, unknown> | null;
  if (!n || !isText(n.stream) || !isText(n.kind) || !isText(n.title)) return null;
  return { stream: n.stream, kind: n.kind, title: n.title, body: isText(n.body) ? n.body : "" };
}
