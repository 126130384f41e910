// The signed-in person's own account: profile, password, signed-in devices and
// what this computer does for the team. Each section shows only where the
// program carries its requests.

import { useCallback, useEffect, useId, useState } from "react";

import { errorText } from "../model/frame";
import { dateText, passwordChanged, relativeTime, type AccountView } from "./texts";

export interface Device {
  device: string;
  label: string | null;
  current: boolean;
  signedInMs: number;
  lastUsedMs: number | null;
}

export interface YouCalls {
  changeProfile?(profile: { name?: string; email?: string }): Promise<unknown>;
  changePassword?(current: string, next: string, signOutOthers: boolean): Promise<unknown>;
  myDevices?(): Promise<unknown>;
  signOutDevice?(id: string): Promise<unknown>;
}

export interface YouTabProps {
  account: AccountView;
  calls: YouCalls;
  // Takes the answer of a profile change as the signed-in account.
  setAccount(account: AccountView): void;
  // Whether this computer helps move the merge queue, once that is known, and the switch.
  queueHelp?: { on: boolean; change(on: boolean): void };
}

type Message = { text: string; failed: boolean } | null;

// A count the server sends; anything but a whole number above 0 counts as none.
const signedOutCount = (answer: unknown): number => (typeof answer === "number" && Number.isInteger(answer) && answer > 0 ? answer : 0);

export function YouTab({ account, calls, setAccount, queueHelp }: YouTabProps) {
  const [working, setWorking] = useState<"profile" | "password" | "device" | null>(null);
  const [devices, setDevices] = useState<Device[] | null>(null);
  const [devicesError, setDevicesError] = useState<string | null>(null);
  const { myDevices } = calls;

  const readDevices = useCallback(async () => {
    if (!myDevices) return;
    try {
      const answer = await myDevices();
      setDevices(Array.isArray(answer) ? (answer as Device[]) : []);
      setDevicesError(null);
    } catch (error) {
      setDevicesError(errorText(error));
    }
  }, [myDevices]);
  useEffect(() => void readDevices(), [readDevices]);

  const run = async (slot: "profile" | "password" | "device", task: () => Promise<void>) => {
    setWorking(slot);
    try {
      await task();
    } finally {
      setWorking(null);
    }
  };

  return (
    <div className="you-tab">
      {calls.changeProfile && <Profile account={account} working={working} run={run} change={calls.changeProfile} setAccount={setAccount} />}
      {calls.changePassword && <Password working={working} run={run} change={calls.changePassword} changed={readDevices} />}
      {myDevices && (
        <section>
          <h3>Signed-in devices</h3>
          {devicesError !== null && (
            <p className="notice error" role="alert">
              {devicesError}
            </p>
          )}
          {devices === null ? (
            devicesError === null && <p className="muted">Looking…</p>
          ) : (
            <ul className="devices">
              {devices.map((device) => (
                <li key={device.device}>
                  <span>
                    <b>{device.label || "A device"}</b>
                    {device.current && <span className="tag">this device</span>}
                  </span>
                  <span className="muted">
                    {"Last used " + relativeTime(device.lastUsedMs ?? device.signedInMs) + " · signed in " + dateText(device.signedInMs)}
                  </span>
                  {!device.current && calls.signOutDevice && (
                    <button
                      type="button"
                      disabled={working !== null}
                      onClick={() =>
                        void run("device", async () => {
                          try {
                            await calls.signOutDevice!(device.device);
                          } catch (error) {
                            setDevicesError(errorText(error));
                          }
                          await readDevices();
                        })
                      }
                    >
                      Sign out
                    </button>
                  )}
                </li>
              ))}
            </ul>
          )}
        </section>
      )}
      {queueHelp && (
        <section>
          <h3>This computer</h3>
          <label className="check">
            <input type="checkbox" checked={queueHelp.on} onChange={(event) => queueHelp.change(event.target.checked)} />
            Help move the merge queue while authors are away
          </label>
          <p className="note">
            While Quorvell is open here, this computer builds, checks and lands the queued streams you review when their authors&apos; computers
            are not doing it: from your checkout of the project, with your agent and your git access. A conflict still goes to the author&apos;s
            agent.
          </p>
        </section>
      )}
    </div>
  );
}

type Run = (slot: "profile" | "password" | "device", task: () => Promise<void>) => Promise<void>;

function Profile(props: {
  account: AccountView;
  working: string | null;
  run: Run;
  change: NonNullable<YouCalls["changeProfile"]>;
  setAccount(account: AccountView): void;
}) {
  const { account, working, run, change, setAccount } = props;
  const [name, setName] = useState(account.name ?? "");
  const [email, setEmail] = useState(account.email ?? "");
  const [message, setMessage] = useState<Message>(null);
  const ids = { name: useId(), email: useId() };
  const changed: { name?: string; email?: string } = {};
  if (name.trim() !== (account.name ?? "")) changed.name = name.trim();
  if (email.trim() !== (account.email ?? "")) changed.email = email.trim();
  const save = () =>
    run("profile", async () => {
      setMessage(null);
      try {
        setAccount((await change(changed)) as AccountView);
        setMessage({ text: "Saved.", failed: false });
      } catch (error) {
        setMessage({ text: errorText(error), failed: true });
      }
    });
  return (
    <section>
      <h3>Profile</h3>
      <label htmlFor={ids.name}>Name</label>
      <input id={ids.name} value={name} onChange={(event) => setName(event.target.value)} />
      <label htmlFor={ids.email}>Email</label>
      <input id={ids.email} value={email} spellCheck={false} onChange={(event) => setEmail(event.target.value)} />
      <p className="note">{`Your handle ${account.handle} marks your events in every stream, so it stays as it is.`}</p>
      <div className="actions">
        <button type="button" disabled={working !== null || Object.keys(changed).length === 0} onClick={() => void save()}>
          {working === "profile" ? "Saving…" : "Save"}
        </button>
        {message && <span className={message.failed ? "error-text" : "muted"}>{message.text}</span>}
      </div>
    </section>
  );
}

function Password(props: { working: string | null; run: Run; change: NonNullable<YouCalls["changePassword"]>; changed(): Promise<void> }) {
  const { working, run, change, changed } = props;
  const [current, setCurrent] = useState("");
  const [next, setNext] = useState("");
  const [others, setOthers] = useState(true);
  const [message, setMessage] = useState<Message>(null);
  const ids = { current: useId(), next: useId() };
  const submit = () =>
    run("password", async () => {
      setMessage(null);
      try {
        const count = signedOutCount(await change(current, next, others));
        setCurrent("");
        setNext("");
        setMessage({ text: passwordChanged(count), failed: false });
      } catch (error) {
        setMessage({ text: errorText(error), failed: true });
        return;
      }
      await changed();
    });
  return (
    <section>
      <h3>Password</h3>
      <label htmlFor={ids.current}>Current password</label>
      <input id={ids.current} type="password" value={current} onChange={(event) => setCurrent(event.target.value)} />
      <label htmlFor={ids.next}>New password (at least 8 characters)</label>
      <input id={ids.next} type="password" value={next} onChange={(event) => setNext(event.target.value)} />
      <label className="check">
        <input type="checkbox" checked={others} onChange={(event) => setOthers(event.target.checked)} />
        Sign out my other devices
      </label>
      <div className="actions">
        <button type="button" disabled={working !== null || current === "" || next.length < 8} onClick={() => void submit()}>
          {working === "password" ? "Changing…" : "Change password"}
        </button>
        {message && <span className={message.failed ? "error-text" : "muted"}>{message.text}</span>}
      </div>
    </section>
  );
}
