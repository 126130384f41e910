// Sync status, the team account, the streams on the team server and the local
// author's name.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";

import type { AccountState, Backend, Errors, Nav, SignUpForm } from "./app";
import type { HandlerMap } from "./hub";
import { keepIfEqual, RequestOrder } from "./pacing";
import { readStored, writeStored } from "./prefs";
import { useSyncedState } from "./syncedState";
import type { Account, RemoteStream, SyncStatus } from "./types";

export interface AccountDeps {
  backend: Backend;
  errors: Errors;
  nav: Pick<Nav, "refreshStreams">;
}

const RECENT_PEOPLE = 5;

// The people the user worked with lately: the members of the user's own streams
// and the owners of streams the user is a member of, newest first.
export function recentPeople(remote: readonly RemoteStream[], me: string | null): string[] {
  const people: string[] = [];
  const newestFirst = [...remote].sort((a, b) => (b.updatedMs ?? 0) - (a.updatedMs ?? 0));
  for (const stream of newestFirst) {
    const members = stream.members ?? [];
    const met = stream.owner === me ? members : me !== null && members.includes(me) ? [stream.owner] : [];
    for (const person of met) {
      if (person !== me && !people.includes(person)) people.push(person);
    }
  }
  return people.slice(0, RECENT_PEOPLE);
}

const LOCAL: SyncStatus = { state: "local" };

export const SERVER_KEY = "server";
export const OFFLINE_SIGN_IN = "Signed in on this machine; the server is away, so syncing waits for it.";

// The team-server address of the last sign-in that worked, empty before one.
export const lastServer = (): string => readStored(SERVER_KEY) ?? "";

export function useAccount({ backend, errors, nav }: AccountDeps): AccountState {
  const [sync, setSync, syncRef] = useSyncedState<SyncStatus>(LOCAL);
  const [account, setAccount] = useState<Account | null>(null);
  const [accountKnown, setAccountKnown] = useState(false);
  const [remote, setRemote] = useState<RemoteStream[]>([]);
  const [me, setMe] = useState("");
  const order = useState(() => new RequestOrder())[0];

  const refreshRemote = useCallback(() => {
    if (syncRef.current.state !== "online" || !backend.remoteStreams) return;
    const n = order.begin();
    backend.remoteStreams().then(
      (list: RemoteStream[] | null) => {
        if (order.fresh(n) && syncRef.current.state === "online") setRemote((old) => keepIfEqual(old, list ?? []));
      },
      () => undefined,
    );
  }, [backend, order, syncRef]);

  const takeSync = useCallback(
    (status: SyncStatus | null) => {
      if (!status?.state) return;
      setSync((old) => keepIfEqual(old, status));
      if (status.state === "online") refreshRemote();
    },
    [setSync, refreshRemote],
  );

  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    backend.syncStatus?.().then(takeSync, () => undefined);
    const asked = backend.currentAccount ? backend.currentAccount() : Promise.resolve(null);
    asked
      .then(
        (found: Account | null) => setAccount(found ?? null),
        () => undefined,
      )
      .finally(() => setAccountKnown(true));
  }, [backend, takeSync]);

  useEffect(() => {
    if (sync.state !== "online") setRemote((old) => (old.length === 0 ? old : []));
  }, [sync.state]);

  const accountId = account?.id ?? null;
  useEffect(() => {
    let live = true;
    const asked = backend.localUser ? backend.localUser() : Promise.resolve("");
    asked.then(
      (name: unknown) => live && setMe(typeof name === "string" ? name : ""),
      () => live && setMe(""),
    );
    return () => {
      live = false;
    };
  }, [backend, accountId]);

  const deps = useRef({ errors, nav });
  deps.current = { errors, nav };
  const signIn = useCallback(
    (server: string, login: string, password: string) =>
      deps.current.errors.guard(async () => {
        const reply = (await backend.signIn!(server, login, password)) as { account?: Account; offline?: boolean } | null;
        writeStored(SERVER_KEY, server);
        setAccount(reply?.account ?? null);
        await backend.syncStatus?.().then(takeSync, () => undefined);
        // After the lists are read: their read clears the bar as it starts,
        // and a failure of theirs is not hidden behind the notice.
        const listed = await deps.current.nav.refreshStreams();
        if (reply?.offline && listed) deps.current.errors.setError(OFFLINE_SIGN_IN);
      }),
    [backend, takeSync],
  );
  const signUp = useCallback(
    (server: string, form: SignUpForm) =>
      deps.current.errors.guard(() => backend.signUp!(server, form.email, form.handle, form.name, form.password, form.invite)),
    [backend],
  );
  const signOut = useCallback(
    () =>
      deps.current.errors.guard(async () => {
        await backend.signOut!();
        setAccount(null);
        setSync(LOCAL);
        await deps.current.nav.refreshStreams();
      }),
    [backend, setSync],
  );
  // Only where the program signs in, so that no form offers what fails as unknown.
  const canSignIn = !!backend.signIn && !!backend.signUp && !!backend.signOut;

  const remoteById = useMemo(() => new Map(remote.map((r) => [r.id, r])), [remote]);
  const people = useMemo(() => recentPeople(remote, accountId), [remote, accountId]);

  const on = useMemo<HandlerMap>(() => ({ "sync-status": ({ status }) => takeSync(status as SyncStatus) }), [takeSync]);

  return useMemo(
    () => ({
      sync,
      account,
      setAccount,
      accountKnown,
      remote,
      remoteById,
      recentPeople: people,
      refreshRemote,
      me,
      signIn: canSignIn ? signIn : undefined,
      signUp: canSignIn ? signUp : undefined,
      signOut: canSignIn ? signOut : undefined,
      on,
    }),
    [sync, account, accountKnown, remote, remoteById, people, refreshRemote, me, canSignIn, signIn, signUp, signOut, on],
  );
}
