// What an administrator's team view holds: the people listed by the words,
// order, filter and size asked for, the ones chosen, the questions open, the
// invitation links and the team code, the link just made, what runs and what
// failed; and the actions, each of which reads the people and links again.

import { useCallback, useEffect, useRef, useState } from "react";

import type { Backend } from "../model/app";
import { errorText } from "../model/frame";
import { PAGE, useFinder } from "./finder";
import { linkAddress, linkText, type AccountView, type LinkRecord } from "./texts";

export interface Member {
  account: AccountView;
  lastSeenMs: number | null;
  devices: number;
}

export interface MembersPage {
  members: Member[];
  total: number;
  counts?: Record<string, number> | null;
}

// A link just made, in words and as its address.
export type ShownLink = { text: string; address: string } | null;

export interface TeamAdmin {
  error: string | null;
  // An action runs: the others wait.
  off: boolean;

  // What the next invitation is for, in the administrator's own words.
  note: string;
  setNote(note: string): void;
  invite(): void;
  shownLink: ShownLink;
  copied: boolean;
  copyLink(): void;
  hideLink(): void;
  // The links not used yet.
  links: LinkRecord[];
  withdraw(id: string): void;

  // Null until read; its code is null while it is turned off.
  code: { code: string | null } | null;
  copyCode(): void;
  changeCode(how: "rotate" | "off"): void;

  words: string;
  setWords(words: string): void;
  sort: string;
  setSort(sort: string): void;
  filter: string;
  setFilter(filter: string): void;
  page: MembersPage | null;
  members: Member[];
  // Those shown who may be chosen: neither the administrator nor deactivated.
  choosable: Member[];
  counts: Record<string, number> | null;
  away: number;
  showMore(): void;
  chosen: ReadonlySet<string>;
  choose(id: string): void;
  chooseAll(): void;
  clearChosen(): void;
  // The question before deactivating the chosen ones is asked.
  askBulk: boolean;
  setAskBulk(on: boolean): void;
  deactivateChosen(): void;
  // The account whose deactivation is asked about.
  askOne: string | null;
  setAskOne(id: string | null): void;
  deactivate(id: string): void;
  reactivate(id: string): void;
  toggleAdmin(account: AccountView): void;
  resetPassword(account: AccountView): void;
}

// `server` is the team server's address, for the links.
export function useTeamAdmin(me: AccountView, server: string, backend: Backend): TeamAdmin {
  const [words, setWords] = useState("");
  const [sort, setSort] = useState("name");
  const [filter, setFilter] = useState("active");
  const [size, setSize] = useState(PAGE);
  const [chosen, setChosen] = useState<ReadonlySet<string>>(new Set());
  const [askBulk, setAskBulk] = useState(false);
  const [askOne, setAskOne] = useState<string | null>(null);
  const [shownLink, setShownLink] = useState<ShownLink>(null);
  const [copied, setCopied] = useState(false);
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [page, setPage] = useState<MembersPage | null>(null);
  const [links, setLinks] = useState<LinkRecord[]>([]);
  const [code, setCode] = useState<{ code: string | null } | null>(null);
  const [note, setNote] = useState("");
  const keepError = useRef(false);

  const readPeople = useFinder(
    words,
    [sort, filter, size],
    () => backend.members!({ query: words.trim(), filter, sort, limit: size }),
    (answer) => {
      setPage(answer as MembersPage);
      // The read that follows a failed action must not hide why it failed.
      if (keepError.current) keepError.current = false;
      else setError(null);
    },
    setError,
  );
  const readLinks = useCallback(async () => {
    try {
      const [invites, teamCode] = await Promise.all([backend.invites!(), backend.inviteCode!()]);
      setLinks(Array.isArray(invites) ? (invites as LinkRecord[]) : []);
      setCode(teamCode as { code: string | null });
    } catch (failure) {
      setError(errorText(failure));
    }
  }, [backend]);
  useEffect(() => void readLinks(), [readLinks]);

  // Any change of what is listed starts the list over.
  const relist = () => {
    setSize(PAGE);
    setChosen(new Set());
    setAskBulk(false);
  };

  const act = async (key: string, task: () => Promise<void>) => {
    setBusy(key);
    setError(null);
    keepError.current = false;
    try {
      await task();
    } catch (failure) {
      setError(errorText(failure));
      keepError.current = true;
    } finally {
      setBusy(null);
      readPeople();
      void readLinks();
    }
  };

  const show = (kind: "invite" | "reset", made: { token: string; invite: LinkRecord }, name?: string) => {
    setCopied(false);
    setShownLink({ text: linkText(made.invite, name), address: linkAddress(server, kind, made.token) });
  };
  const changeCode = (how: "rotate" | "off") => void act("code", async () => setCode((await backend.changeInviteCode!(how)) as { code: string | null }));

  const members = page?.members ?? [];
  const choosable = members.filter((m) => m.account.id !== me.id && !m.account.disabled);
  const counts = page?.counts ?? null;

  return {
    error,
    off: busy !== null,

    note,
    setNote,
    invite: () =>
      void act("invite", async () => {
        show("invite", (await backend.createInvite!(note.trim())) as { token: string; invite: LinkRecord });
        setNote("");
      }),
    shownLink,
    copied,
    copyLink: () =>
      void navigator.clipboard.writeText(shownLink!.address).then(
        () => setCopied(true),
        () => undefined,
      ),
    hideLink: () => setShownLink(null),
    links,
    withdraw: (id) => void act("withdraw", async () => void (await backend.withdrawInvite!(id))),

    code,
    copyCode: () => void navigator.clipboard.writeText(code!.code!).catch(() => undefined),
    changeCode,

    words,
    setWords: (next) => {
      setWords(next);
      relist();
    },
    sort,
    setSort: (next) => {
      setSort(next);
      relist();
    },
    filter,
    setFilter: (next) => {
      setFilter(next);
      relist();
    },
    page,
    members,
    choosable,
    counts,
    away: counts?.away ?? 0,
    showMore: () => setSize((n) => n + PAGE),
    chosen,
    choose: (id) =>
      setChosen((old) => {
        const next = new Set(old);
        if (next.has(id)) next.delete(id);
        else next.add(id);
        return next;
      }),
    chooseAll: () => setChosen(new Set(choosable.map((m) => m.account.id))),
    clearChosen: () => setChosen(new Set()),
    askBulk,
    setAskBulk,
    deactivateChosen: () =>
      void act("bulk", async () => {
        await backend.deactivateMembers!([...chosen]);
        setChosen(new Set());
        setAskBulk(false);
      }),
    askOne,
    setAskOne,
    deactivate: (id) =>
      void act("member", async () => {
        await backend.changeMember!(id, { disabled: true });
        setAskOne(null);
      }),
    reactivate: (id) => void act("member", async () => void (await backend.changeMember!(id, { disabled: false }))),
    toggleAdmin: (account) => void act("member", async () => void (await backend.changeMember!(account.id, { admin: !account.admin }))),
    resetPassword: (account) => void act("reset", async () => show("reset", (await backend.resetLink!(account.id)) as { token: string; invite: LinkRecord }, account.name)),
  };
}
