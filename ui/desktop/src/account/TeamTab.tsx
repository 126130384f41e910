// Who is on the team server: a member's list of people, or an administrator's
// people, invitations and team code. The server decides every right; the view is
// chosen from the account's admin flag only.

import { useCallback, useEffect, useRef, useState } from "react";

import type { Backend } from "../model/app";
import { errorText } from "../model/frame";
import { Confirm, FindField } from "./controls";
import { Groups, type GroupCalls } from "./Groups";
import type { TeamQuery } from "./PeoplePicker";
import { askWhenRested, SEARCH_WAIT_MS } from "./rested";
import {
  adminsNote,
  awayNote,
  bulkQuestion,
  countLine,
  dateText,
  deactivateQuestion,
  linkAddress,
  linkText,
  linkTitle,
  peopleCount,
  plural,
  relativeTime,
  type AccountView,
  type LinkRecord,
} from "./texts";

export const PAGE = 50;
export const FIND_WAIT_MS = SEARCH_WAIT_MS;

// Asks at once for empty words, else once the words rest for a moment; a later change replaces the wait.
function useFinder<T>(words: string, deps: readonly unknown[], ask: () => Promise<T>, take: (answer: T) => void, fail: (error: string) => void) {
  const latest = useRef({ ask, take, fail });
  latest.current = { ask, take, fail };
  const asked = useRef(0);
  const again = useCallback(() => {
    const n = ++asked.current;
    latest.current.ask().then(
      (answer) => n === asked.current && latest.current.take(answer),
      (failure) => n === asked.current && latest.current.fail(errorText(failure)),
    );
  }, []);
  useEffect(() => askWhenRested(words, again), [words, again, ...deps]);
  return again;
}

function Tags({ me, account }: { me: string; account: AccountView }) {
  return (
    <>
      {account.id === me && <span className="tag">you</span>}
      {account.admin && <span className="tag">admin</span>}
      {account.disabled && <span className="tag">deactivated</span>}
    </>
  );
}

export function TeamTab({ me, server, backend }: { me: AccountView; server: string; backend: Backend }) {
  if (!backend.findPeople || !backend.findGroups) return null;
  const groupCalls: GroupCalls = {
    findGroups: backend.findGroups,
    findPeople: backend.findPeople,
    createGroup: backend.createGroup,
    changeGroup: backend.changeGroup,
    deleteGroup: backend.deleteGroup,
  };
  if (me.admin && backend.members) return <AdminView me={me} server={server} backend={backend} groups={groupCalls} />;
  return <MemberView me={me} findPeople={backend.findPeople} groups={groupCalls} />;
}

function MemberView({ me, findPeople, groups }: { me: AccountView; findPeople(query: TeamQuery): Promise<unknown>; groups: GroupCalls }) {
  const [admins, setAdmins] = useState<{ accounts: AccountView[]; total: number } | null>(null);
  const [words, setWords] = useState("");
  const [size, setSize] = useState(PAGE);
  const [page, setPage] = useState<{ accounts: AccountView[]; total: number } | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    findPeople({ admins: true, limit: 2 }).then(
      (answer) => setAdmins(answer as { accounts: AccountView[]; total: number }),
      () => setAdmins(null),
    );
  }, [findPeople]);
  useFinder(
    words,
    [size],
    () => findPeople({ query: words.trim(), limit: size }),
    (answer) => {
      setPage(answer as { accounts: AccountView[]; total: number });
      setError(null);
    },
    setError,
  );
  const shown = page?.accounts.length ?? 0;
  const total = page?.total ?? 0;

  return (
    <div className="team-tab">
      <p>{adminsNote(admins?.accounts ?? null, admins?.total ?? 0)}</p>
      <FindField
        value={words}
        onChange={(value) => {
          setWords(value);
          setSize(PAGE);
        }}
      />
      {error !== null && (
        <p className="notice error" role="alert">
          {error}
        </p>
      )}
      {page === null ? (
        <p className="muted">Looking…</p>
      ) : (
        <>
          <p className="muted">{countLine(total, words.trim() !== "")}</p>
          <ul className="people">
            {page.accounts.map((account) => (
              <li key={account.id}>
                <b>{account.name}</b> {account.handle} <span className="muted">{account.email}</span>
                <Tags me={me.id} account={{ ...account, disabled: false }} />
              </li>
            ))}
          </ul>
          {shown < total && (
            <button type="button" className="link" onClick={() => setSize((n) => n + PAGE)}>
              {`Show ${Math.min(PAGE, total - shown)} more`}
            </button>
          )}
        </>
      )}
      <Groups calls={{ findGroups: groups.findGroups, findPeople: groups.findPeople }} admin={false} />
    </div>
  );
}

interface Member {
  account: AccountView;
  lastSeenMs: number | null;
  devices: number;
}

interface MembersPage {
  members: Member[];
  total: number;
  counts?: Record<string, number> | null;
}

const FILTERS: [string, string][] = [
  ["active", "Active"],
  ["admins", "Admins"],
  ["away", "Away"],
  ["deactivated", "Deactivated"],
  ["all", "Everyone"],
];

type Shown = { text: string; address: string } | null;

function AdminView({ me, server, backend, groups }: { me: AccountView; server: string; backend: Backend; groups: GroupCalls }) {
  const [words, setWords] = useState("");
  const [sort, setSort] = useState("name");
  const [filter, setFilter] = useState("active");
  const [size, setSize] = useState(PAGE);
  const [chosen, setChosen] = useState<ReadonlySet<string>>(new Set());
  const [askBulk, setAskBulk] = useState(false);
  const [askOne, setAskOne] = useState<string | null>(null);
  const [shownLink, setShownLink] = useState<Shown>(null);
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

  const members = page?.members ?? [];
  const choosable = members.filter((m) => m.account.id !== me.id && !m.account.disabled);
  const counts = page?.counts ?? null;
  const away = counts?.away ?? 0;
  const off = busy !== null;

  return (
    <div className="team-tab admin">
      {error !== null && (
        <p className="notice error" role="alert">
          {error}
        </p>
      )}
      <section>
        <h3>Invite someone</h3>
        <form
          onSubmit={(event) => {
            event.preventDefault();
            void act("invite", async () => {
              show("invite", (await backend.createInvite!(note.trim())) as { token: string; invite: LinkRecord });
              setNote("");
            });
          }}
        >
          <input aria-label="Who is it for?" placeholder="Who is it for? (for your own list)" value={note} onChange={(event) => setNote(event.target.value)} />
          <button type="submit" disabled={off}>
            Create invitation link
          </button>
        </form>
        {shownLink && (
          <div className="link-box">
            <p>{shownLink.text}</p>
            <input readOnly aria-label="The link" value={shownLink.address} onFocus={(event) => event.target.select()} />
            <button
              type="button"
              onClick={() =>
                void navigator.clipboard.writeText(shownLink.address).then(
                  () => setCopied(true),
                  () => undefined,
                )
              }
            >
              {copied ? "Copied" : "Copy"}
            </button>
            <button type="button" onClick={() => setShownLink(null)}>
              Done
            </button>
          </div>
        )}
        {links.length > 0 && (
          <>
            <h4>Links not used yet</h4>
            <ul className="links">
              {links.map((link) => (
                <li key={link.id}>
                  <b>{linkTitle(link)}</b> <span className="muted">{"Works until " + dateText(link.expiresMs)}</span>
                  <button type="button" disabled={off} onClick={() => void act("withdraw", async () => void (await backend.withdrawInvite!(link.id)))}>
                    Withdraw
                  </button>
                </li>
              ))}
            </ul>
          </>
        )}
      </section>
      <section>
        <h3>Team code</h3>
        {code?.code ? (
          <>
            <p>Anyone with this code can create an account on the server. A new code ends the old one.</p>
            <code>{code.code}</code>{" "}
            <button type="button" onClick={() => void navigator.clipboard.writeText(code.code!).catch(() => undefined)}>
              Copy
            </button>
            <button type="button" disabled={off} onClick={() => void act("code", async () => setCode((await backend.changeInviteCode!("rotate")) as { code: string | null }))}>
              New code
            </button>
            <button type="button" disabled={off} onClick={() => void act("code", async () => setCode((await backend.changeInviteCode!("off")) as { code: string | null }))}>
              Turn off
            </button>
          </>
        ) : (
          <>
            <p>Turned off: only invitation links let people in.</p>
            <button
              type="button"
              disabled={off || code === null}
              onClick={() => void act("code", async () => setCode((await backend.changeInviteCode!("rotate")) as { code: string | null }))}
            >
              Turn on with a new code
            </button>
          </>
        )}
      </section>
      <Groups calls={groups} admin />
      <section>
        <h3>People</h3>
        <div className="people-find">
          <FindField
            value={words}
            onChange={(value) => {
              setWords(value);
              relist();
            }}
          />
          <select
            aria-label="Order"
            value={sort}
            onChange={(event) => {
              setSort(event.target.value);
              relist();
            }}
          >
            <option value="name">By name</option>
            <option value="last_seen">Seen longest ago first</option>
          </select>
        </div>
        <div className="filters" role="group" aria-label="Filter">
          {FILTERS.map(([key, label]) => (
            <button
              key={key}
              type="button"
              aria-current={filter === key}
              onClick={() => {
                setFilter(key);
                relist();
              }}
            >
              {label}
              {counts && typeof counts[key] === "number" && <span className="count">{counts[key]}</span>}
            </button>
          ))}
        </div>
        {away > 0 && filter !== "away" && (
          <p className="muted">
            {awayNote(away) + " "}
            <button
              type="button"
              className="link"
              onClick={() => {
                setFilter("away");
                relist();
              }}
            >
              Show them
            </button>
          </p>
        )}
        <div className="bulk">
          {chosen.size === 0 ? (
            choosable.length > 1 && (
              <button type="button" className="link" onClick={() => setChosen(new Set(choosable.map((m) => m.account.id)))}>
                {`Choose all ${choosable.length} shown`}
              </button>
            )
          ) : askBulk ? (
            <Confirm
              question={bulkQuestion(chosen.size)}
              action={"Deactivate " + peopleCount(chosen.size)}
              disabled={off}
              onKeep={() => setAskBulk(false)}
              onConfirm={() =>
                void act("bulk", async () => {
                  await backend.deactivateMembers!([...chosen]);
                  setChosen(new Set());
                  setAskBulk(false);
                })
              }
            />
          ) : (
            <span>
              {`${chosen.size} chosen `}
              <button type="button" className="link" onClick={() => setChosen(new Set())}>
                Clear
              </button>
              <button type="button" disabled={off} onClick={() => setAskBulk(true)}>
                Deactivate…
              </button>
            </span>
          )}
        </div>
        {page === null ? (
          <p className="muted">Looking…</p>
        ) : page.total === 0 ? (
          <p className="muted">
            {words.trim() !== "" ? `No one here matches “${words.trim()}”.` : filter === "away" ? "Everyone active was seen in the last 90 days." : "No one here."}
          </p>
        ) : (
          <ul className="members">
            {members.map((member) => {
              const { account } = member;
              const self = account.id === me.id;
              return (
                <li key={account.id} className={account.disabled ? "dimmed" : undefined}>
                  {!self && !account.disabled && (
                    <input
                      type="checkbox"
                      aria-label={"Choose " + account.name}
                      checked={chosen.has(account.id)}
                      onChange={() =>
                        setChosen((old) => {
                          const next = new Set(old);
                          if (next.has(account.id)) next.delete(account.id);
                          else next.add(account.id);
                          return next;
                        })
                      }
                    />
                  )}
                  <b>{account.name}</b> {account.handle} <Tags me={me.id} account={account} />
                  <span className="muted">
                    {account.email + " · last seen " + relativeTime(member.lastSeenMs) + (account.disabled ? "" : " · " + plural(member.devices, "device"))}
                  </span>
                  {!self &&
                    (askOne === account.id ? (
                      <Confirm
                        question={deactivateQuestion(account.name, member.devices)}
                        action={"Deactivate " + account.name}
                        disabled={off}
                        onKeep={() => setAskOne(null)}
                        onConfirm={() =>
                          void act("member", async () => {
                            await backend.changeMember!(account.id, { disabled: true });
                            setAskOne(null);
                          })
                        }
                      />
                    ) : account.disabled ? (
                      <button type="button" disabled={off} onClick={() => void act("member", async () => void (await backend.changeMember!(account.id, { disabled: false })))}>
                        Reactivate
                      </button>
                    ) : (
                      <span className="row-actions">
                        <button
                          type="button"
                          disabled={off}
                          onClick={() => void act("member", async () => void (await backend.changeMember!(account.id, { admin: !account.admin })))}
                        >
                          {account.admin ? "Remove admin" : "Make admin"}
                        </button>
                        <button
                          type="button"
                          disabled={off}
                          onClick={() =>
                            void act("reset", async () =>
                              show("reset", (await backend.resetLink!(account.id)) as { token: string; invite: LinkRecord }, account.name),
                            )
                          }
                        >
                          Reset password
                        </button>
                        <button type="button" disabled={off} onClick={() => setAskOne(account.id)}>
                          Deactivate
                        </button>
                      </span>
                    ))}
                </li>
              );
            })}
          </ul>
        )}
        {page !== null && members.length < page.total && (
          <button type="button" className="link" onClick={() => setSize((n) => n + PAGE)}>
            {`Show ${Math.min(PAGE, page.total - members.length)} more of ${page.total}`}
          </button>
        )}
      </section>
    </div>
  );
}


