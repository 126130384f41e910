// What a team server's web page shows before anyone is signed in: the product,
// and a card to sign in, to accept an invitation or to set a new password.

import { useEffect, useId, useRef, useState } from "react";

import { SignInForm } from "../account/SignInForm";
import type { AppModel } from "../model/app";
import { errorText } from "../model/frame";
import { Mark, MarkAndName } from "./Mark";

const MIN_PASSWORD = 8;

export interface PageAddress {
  origin: string;
  search: string;
  // Takes the query off the address without reloading the page.
  dropQuery(): void;
}

export const pageAddress = (): PageAddress => ({
  origin: window.location.origin,
  search: window.location.search,
  dropQuery: () => window.history.replaceState(window.history.state, "", window.location.pathname + window.location.hash),
});

export const withoutScheme = (server: string) => server.replace(/^[a-z][a-z0-9+.-]*:\/\//i, "");

export function WelcomePage({ model, address = pageAddress() }: { model: AppModel; address?: PageAddress }) {
  const { backend, account } = model;
  const [query] = useState(() => new URLSearchParams(address.search));
  const token = query.get("reset");
  const invite = query.get("invite");
  const [reset, setReset] = useState(false);
  const server = backend.server ?? address.origin;
  const resetting = !!token && !!backend.resetPassword && !reset;

  const text = reset
    ? "Your new password is set. Sign in with it."
    : invite
      ? "Create your account on your team's server, then get the desktop app from your account."
      : "Sign in to review the streams you are invited to. New here? Create an account with the invitation link or team code from your admin, then get the desktop app from your account.";

  return (
    <div className="welcome">
      <header className="welcome-head">
        <MarkAndName size={20} />
        <span className="welcome-server">{withoutScheme(server)}</span>
      </header>
      <div className="welcome-body">
        <section className="hero">
          <span className="hero-mark" aria-hidden="true">
            <Mark size={96} />
          </span>
          <p className="hero-line">Self-hosted change history for teams that code with agents</p>
          <h1>
            <span>Why every line changed,</span> <span className="product">kept by Quorvell</span>
          </h1>
          <p>
            Every prompt, agent turn, edit and review behind a commit, kept with it for good: through amend, rebase and squash, and long after the merge. On
            your team's own server.
          </p>
          <ul className="facts">
            <li>Review streams in the browser</li>
            <li>Drive them from the desktop app</li>
            <li>Nothing leaves your network</li>
          </ul>
        </section>
        {/* Drawn and laid out as the account dialog is, whose form it holds. */}
        <section className="welcome-card dialog">
          {resetting ? (
            <>
              <h2>Set a new password</h2>
              <p className="note">The link works once. Setting the password signs out every device of the account; sign in again on each.</p>
              <ResetForm
                reset={(password) => backend.resetPassword!(token, password)}
                onDone={() => {
                  address.dropQuery();
                  setReset(true);
                }}
              />
            </>
          ) : (
            <>
              <h2>{invite && !reset ? "You're invited" : "Your team's streams"}</h2>
              <p>{text}</p>
              {account.signIn && account.signUp && (
                <SignInForm server={server} fixedServer invite={reset ? null : invite} signIn={account.signIn} signUp={account.signUp} onDone={() => undefined} />
              )}
            </>
          )}
        </section>
      </div>
    </div>
  );
}

export function ResetForm({ reset, onDone }: { reset(password: string): Promise<unknown>; onDone(): void }) {
  const [password, setPassword] = useState("");
  const [again, setAgain] = useState("");
  const [working, setWorking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const ids = { password: useId(), again: useId() };
  const first = useRef<HTMLInputElement>(null);
  useEffect(() => first.current?.focus(), []);

  const differ = password !== "" && again !== password;
  const blocked = working || password.length < MIN_PASSWORD || again !== password;
  const submit = async () => {
    if (blocked) return;
    setWorking(true);
    setError(null);
    try {
      await reset(password);
    } catch (failure) {
      setWorking(false);
      setError(errorText(failure));
      return;
    }
    setWorking(false);
    onDone();
  };

  return (
    <form
      className="reset-password"
      onSubmit={(event) => {
        event.preventDefault();
        void submit();
      }}
    >
      <label htmlFor={ids.password}>New password (at least 8 characters)</label>
      <input id={ids.password} ref={first} type="password" autoComplete="new-password" value={password} onChange={(event) => setPassword(event.target.value)} />
      <label htmlFor={ids.again}>The same again</label>
      <input id={ids.again} type="password" autoComplete="new-password" value={again} onChange={(event) => setAgain(event.target.value)} />
      {differ && <p className="note">The two do not match.</p>}
      {error !== null && (
        <p className="error-text" role="alert">
          {error}
        </p>
      )}
      <div className="actions">
        <button type="submit" className="primary" disabled={blocked}>
          {working ? "Setting…" : "Set the new password"}
        </button>
      </div>
    </form>
  );
}
