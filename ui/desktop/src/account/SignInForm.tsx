// Connecting this computer to a team server: signing in, or creating an account
// with an invitation first.

import { useEffect, useId, useRef, useState } from "react";

import type { SignUpForm } from "../model/app";
import { invitationServer } from "./texts";

export const EXAMPLE_SERVER = "http://team-server.local:8740";

export interface SignInFormProps {
  // The address of the last sign-in that worked, or empty.
  server: string;
  invite?: string | null;
  // A team server's own page signs in to that server only.
  fixedServer?: boolean;
  signIn(server: string, login: string, password: string): Promise<boolean>;
  signUp(server: string, form: SignUpForm): Promise<boolean>;
  onDone(): void;
  onCancel?: () => void;
}

export function SignInForm({ server, invite = null, fixedServer = false, signIn, signUp, onDone, onCancel }: SignInFormProps) {
  const [mode, setMode] = useState<"in" | "up">(invite ? "up" : "in");
  const [address, setAddress] = useState(server);
  const [login, setLogin] = useState("");
  const [email, setEmail] = useState("");
  const [handle, setHandle] = useState("");
  const [name, setName] = useState("");
  const [invitation, setInvitation] = useState(invite ?? "");
  const [password, setPassword] = useState("");
  const [working, setWorking] = useState(false);
  const ids = { address: useId(), login: useId(), email: useId(), handle: useId(), name: useId(), invite: useId(), password: useId() };

  // An address known only after the form opened fills the field while it is still empty.
  useEffect(() => {
    if (server) setAddress((typed) => (typed === "" ? server : typed));
  }, [server]);

  const addressField = useRef<HTMLInputElement>(null);
  const loginField = useRef<HTMLInputElement>(null);
  const emailField = useRef<HTMLInputElement>(null);
  useEffect(() => {
    (address.trim() === "" ? addressField : mode === "in" ? loginField : emailField).current?.focus();
    // Only where the form starts, and when its mode changes; not on every keystroke.
  }, [mode]);

  const filled =
    address.trim() !== "" &&
    password !== "" &&
    (mode === "in" ? login.trim() !== "" : email.trim() !== "" && handle.trim() !== "" && invitation.trim() !== "");

  const submit = async () => {
    if (!filled || working) return;
    setWorking(true);
    const url = address.trim();
    let done: boolean;
    if (mode === "in") done = await signIn(url, login.trim(), password);
    else {
      const form = { email: email.trim(), handle: handle.trim(), name: name.trim(), password, invite: invitation.trim() };
      done = (await signUp(url, form)) && (await signIn(url, form.handle, password));
    }
    setWorking(false);
    if (done) onDone();
  };

  return (
    <form
      className="sign-in"
      onSubmit={(event) => {
        event.preventDefault();
        void submit();
      }}
    >
      <div className="tabs" role="group" aria-label="Sign in or create an account">
        <button type="button" aria-current={mode === "in"} onClick={() => setMode("in")} disabled={working}>
          Sign in
        </button>
        <button type="button" aria-current={mode === "up"} onClick={() => setMode("up")} disabled={working}>
          Create account
        </button>
      </div>
      {!fixedServer && (
        <>
          <label htmlFor={ids.address}>Server address</label>
          <input
            id={ids.address}
            ref={addressField}
            value={address}
            placeholder={EXAMPLE_SERVER}
            spellCheck={false}
            onChange={(event) => setAddress(event.target.value)}
            disabled={working}
          />
        </>
      )}
      {mode === "in" ? (
        <>
          <label htmlFor={ids.login}>Email or handle</label>
          <input id={ids.login} ref={loginField} value={login} spellCheck={false} onChange={(event) => setLogin(event.target.value)} disabled={working} />
        </>
      ) : (
        <>
          <div className="fields-row">
            <span>
              <label htmlFor={ids.email}>Email</label>
              <input id={ids.email} ref={emailField} value={email} spellCheck={false} onChange={(event) => setEmail(event.target.value)} disabled={working} />
            </span>
            <span>
              <label htmlFor={ids.handle}>Handle (on your events)</label>
              <input id={ids.handle} value={handle} spellCheck={false} onChange={(event) => setHandle(event.target.value)} disabled={working} />
            </span>
            <span>
              <label htmlFor={ids.name}>Name</label>
              <input id={ids.name} value={name} onChange={(event) => setName(event.target.value)} disabled={working} />
            </span>
          </div>
          {invite ? (
            <p className="note">You were invited: the invitation is filled in.</p>
          ) : (
            <>
              <label htmlFor={ids.invite}>Invitation link or team code</label>
              <input
                id={ids.invite}
                value={invitation}
                placeholder="From your team's admin"
                spellCheck={false}
                onChange={(event) => {
                  setInvitation(event.target.value);
                  // The link says which server the invitation is for.
                  const from = invitationServer(event.target.value);
                  if (from && !fixedServer) setAddress(from);
                }}
                disabled={working}
              />
            </>
          )}
        </>
      )}
      <label htmlFor={ids.password}>{mode === "in" ? "Password" : "Password (at least 8 characters)"}</label>
      <input id={ids.password} type="password" value={password} onChange={(event) => setPassword(event.target.value)} disabled={working} />
      {mode === "in" && <p className="note">Forgot your password? Your team's admin can give you a reset link.</p>}
      <div className="actions">
        {onCancel && (
          <button type="button" onClick={onCancel} disabled={working}>
            Cancel
          </button>
        )}
        <button type="submit" className="primary" disabled={working || !filled}>
          {working ? "Signing in…" : mode === "in" ? "Sign in" : "Create account"}
        </button>
      </div>
    </form>
  );
}
