// Small controls of the account views.

import type { KeyboardEvent } from "react";

import type { AccountView } from "./texts";

export const FIND_SOMEONE = "Find someone by name, handle or email";

// The field that finds people, labelled by what it asks for.
export function FindField(props: { value: string; onChange(value: string): void; disabled?: boolean; onKeyDown?: (event: KeyboardEvent) => void }) {
  return (
    <input
      aria-label={FIND_SOMEONE}
      placeholder={FIND_SOMEONE}
      spellCheck={false}
      value={props.value}
      disabled={props.disabled}
      onChange={(event) => props.onChange(event.target.value)}
      onKeyDown={props.onKeyDown}
    />
  );
}

// A question in place of the buttons that asked it: keep things as they are, or go ahead.

export interface ConfirmProps {
  question: string;
  action: string;
  disabled?: boolean;
  onKeep(): void;
  onConfirm(): void;
}

export function Confirm({ question, action, disabled = false, onKeep, onConfirm }: ConfirmProps) {
  return (
    <span className="confirm">
      {question}{" "}
      <button type="button" onClick={onKeep}>
        Keep
      </button>
      <button type="button" className="danger" disabled={disabled} onClick={onConfirm}>
        {action}
      </button>
    </span>
  );
}

// What an account is beside its name: the one signed in, an administrator, deactivated.
export function Tags({ me, account }: { me: string; account: AccountView }) {
  return (
    <>
      {account.id === me && <span className="tag">you</span>}
      {account.admin && <span className="tag">admin</span>}
      {account.disabled && <span className="tag">deactivated</span>}
    </>
  );
}
