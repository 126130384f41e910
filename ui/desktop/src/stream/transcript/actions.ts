// What rows may do: one object for the life of the transcript, so memoised rows
// need not redraw when the page hands over new function objects.

import type { TranscriptProps } from "./props";

export interface TranscriptActions {
  // The transcript's latest props.
  props(): TranscriptProps;
  toggleDetour(id: string): void;
  toggleWake(turn: string): void;
}
