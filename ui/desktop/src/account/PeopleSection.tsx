// The team's people for an administrator: found by words, ordered, filtered,
// chosen to deactivate together, and paged.

import { Confirm, FindField } from "./controls";
import { MemberRow } from "./MemberRow";
import { PAGE } from "./finder";
import { awayNote, bulkQuestion, peopleCount, type AccountView } from "./texts";
import type { TeamAdmin } from "./useTeamAdmin";

const FILTERS: [string, string][] = [
  ["active", "Active"],
  ["admins", "Admins"],
  ["away", "Away"],
  ["deactivated", "Deactivated"],
  ["all", "Everyone"],
];

export function PeopleSection({ me, admin }: { me: AccountView; admin: TeamAdmin }) {
  const { words, filter, counts, away, chosen, choosable, page, members, off } = admin;
  return (
    <section>
      <h3>People</h3>
      <div className="people-find">
        <FindField value={words} onChange={admin.setWords} />
        <select aria-label="Order" value={admin.sort} onChange={(event) => admin.setSort(event.target.value)}>
          <option value="name">By name</option>
          <option value="last_seen">Seen longest ago first</option>
        </select>
      </div>
      <div className="filters" role="group" aria-label="Filter">
        {FILTERS.map(([key, label]) => (
          <button key={key} type="button" aria-current={filter === key} onClick={() => admin.setFilter(key)}>
            {label}
            {counts && typeof counts[key] === "number" && <span className="count">{counts[key]}</span>}
          </button>
        ))}
      </div>
      {away > 0 && filter !== "away" && (
        <p className="muted">
          {awayNote(away) + " "}
          <button type="button" className="link" onClick={() => admin.setFilter("away")}>
            Show them
          </button>
        </p>
      )}
      <div className="bulk">
        {chosen.size === 0 ? (
          choosable.length > 1 && (
            <button type="button" className="link" onClick={admin.chooseAll}>
              {`Choose all ${choosable.length} shown`}
            </button>
          )
        ) : admin.askBulk ? (
          <Confirm
            question={bulkQuestion(chosen.size)}
            action={"Deactivate " + peopleCount(chosen.size)}
            disabled={off}
            onKeep={() => admin.setAskBulk(false)}
            onConfirm={admin.deactivateChosen}
          />
        ) : (
          <span>
            {`${chosen.size} chosen `}
            <button type="button" className="link" onClick={admin.clearChosen}>
              Clear
            </button>
            <button type="button" disabled={off} onClick={() => admin.setAskBulk(true)}>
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
          {members.map((member) => (
            <MemberRow key={member.account.id} me={me} member={member} admin={admin} />
          ))}
        </ul>
      )}
      {page !== null && members.length < page.total && (
        <button type="button" className="link" onClick={admin.showMore}>
          {`Show ${Math.min(PAGE, page.total - members.length)} more of ${page.total}`}
        </button>
      )}
    </section>
  );
}
