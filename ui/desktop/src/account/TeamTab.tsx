// Who is on the team server: a member's list of people, or an administrator's
// people, invitations and team code. The server decides every right; the view is
// chosen from the account's admin flag only.

import { useEffect, useState } from "react";

import type { Backend } from "../model/app";
import { AdminView } from "./AdminView";
import { FindField, Tags } from "./controls";
import { PAGE, useFinder } from "./finder";
import { Groups, type GroupCalls } from "./Groups";
import type { TeamQuery } from "./PeoplePicker";
import { SEARCH_WAIT_MS } from "./rested";
import { adminsNote, countLine, type AccountView } from "./texts";

export const FIND_WAIT_MS = SEARCH_WAIT_MS;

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
