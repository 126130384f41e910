// What rows may do: one object for the life of the transcript, so memoised rows
// need not redraw when the page hands over new function objects.

import type { TranscriptProps } from "./props";
import type { SignInCard } from "./rows";

export interface TranscriptActions {
  // The transcript's latest props.
  props(): TranscriptProps;
  toggleDetour(id: string): void;
  toggleWake(turn: string): void;
}

// Opens the sign-in a row's card offers, through the page's latest offer for
// the agent the row names.
export const openerOf = (actions: TranscriptActions, card: SignInCard, named: string | null) =>
  card.opens ? async () => actions.props().signIn?.(named)?.open?.() : undefined;
