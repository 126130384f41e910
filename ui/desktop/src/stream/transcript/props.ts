// What the stream page hands the transcript.

import type { RevealTarget, TurnFailure } from "../../model/app";
import type { ActivityView, EventView, LiveBlock, PermissionRequest } from "../../model/types";
import type { DetourGroup } from "../turns";

export interface PendingPlan {
  request: PermissionRequest;
  answer(option: string | null): void;
}

// One agent's sign-in; opening answers the command line of the terminal it opened.
export interface SignInOffer {
  agent: string;
  name: string;
  open?(): Promise<unknown>;
}

export interface TranscriptProps {
  stream: string;
  events: EventView[];
  earlier: EventView[];
  hasEarlier: boolean;
  onEarlier(): void;
  live: LiveBlock[];
  busy: boolean;
  // The activity when its state is "tool", else null.
  running: ActivityView | null;
  // The activity when its state is "background" or "armed" and it has a line to show, else null.
  background: ActivityView | null;
  heardMs: number | null;
  reveal: RevealTarget | null;
  // Annotation detail -> text, over the page's annotation events.
  annotations: Map<string, string>;
  // Given only for the author's own streams that have a folder.
  undoable?: string | null;
  onUndo?(): void;
  onShowChanges?(turn: string): void;
  onCommit?(): void;
  onOpenStream?(stream: string): void;
  onShowComment?(anchor: unknown): void;
  onFold?(turn: string): void;
  onUnfold?(detour: DetourGroup): void;
  onRedo?(detour: DetourGroup): void;
  onRelabel?(detour: DetourGroup): void;
  // The sign-in of the agent of one turn (its id or the name it reported), the
  // stream's current agent when none is known; none where the stream offers no sign-in.
  signIn?(agent: string | null): SignInOffer | undefined;
  onSendAgain?(prompt: string): void;
  requests?: { onSend(request: string): void; onDecline(request: string): void };
  plan: PendingPlan | null;
  // The stream's last turn that failed before it was recorded, shown at the end until it goes.
  failure?: TurnFailure | null;
  onDismissFailure?(): void;
}
