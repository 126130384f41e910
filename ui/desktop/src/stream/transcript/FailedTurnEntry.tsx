// A turn that ended before it was recorded: the prompt the author sent and how
// its turn ended, kept at the end of the transcript until a turn of the stream
// starts or the author dismisses it, with the prompt ready to be sent again.

import { AgentSignInCard } from "../../agents/AgentSignInCard";
import { openerOf, type TranscriptActions } from "./actions";
import { Entry } from "./Entry";
import type { FailedRow } from "./rows";

export const STOPPED_BEFORE_START = "Stopped before the agent started; nothing of this turn was recorded.";

export function FailedTurnEntry({ row, actions }: { row: FailedRow; actions: TranscriptActions }) {
  const props = actions.props;
  const { error, prompt, signIn } = row;
  const onSendAgain = props().onSendAgain;
  const sendAgain =
    onSendAgain && prompt !== null
      ? () => {
          props().onDismissFailure?.();
          onSendAgain(prompt);
        }
      : undefined;
  return (
    <Entry label={error === null ? "Stopped" : "Failed"} mark="fail" className="turn-failed" at={row.atMs}>
      {prompt !== null && <p className="failed-prompt">{prompt}</p>}
      {signIn ? (
        <AgentSignInCard agent={signIn.agent} name={signIn.name} error={error!} open={openerOf(actions, signIn, row.agent)} sendAgain={sendAgain} />
      ) : (
        <span className="turn-error">{error ?? STOPPED_BEFORE_START}</span>
      )}
      <div className="entry-actions">
        {sendAgain && !signIn && (
          <button type="button" className="link" onClick={sendAgain}>
            Send it again
          </button>
        )}
        <button type="button" className="link" onClick={() => props().onDismissFailure?.()}>
          Dismiss
        </button>
      </div>
    </Entry>
  );
}
