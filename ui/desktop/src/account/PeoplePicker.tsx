// Finding teammates and groups by name and choosing people from them. Used for a
// stream's reviewers and a group's members.

import { useEffect, useRef, useState } from "react";

import { errorText } from "../model/frame";
import { FindField } from "./controls";
import { askWhenRested, SEARCH_WAIT_MS } from "./rested";
import { peopleCount } from "./texts";

export { SEARCH_WAIT_MS };

export interface Person {
  id: string;
  name: string;
  handle: string;
  email: string;
}

export interface Group {
  id: string;
  name: string;
  description: string;
  members: string[];
}

export interface TeamQuery {
  query?: string;
  ids?: string[];
  admins?: boolean;
  offset?: number;
  limit?: number;
}

export interface TeamPage {
  accounts: Person[];
  total: number;
}

export const PEOPLE_SHOWN = 8;
export const GROUPS_SHOWN = 3;
export const GONE = "Someone no longer on the team";

export interface PeoplePickerProps {
  findPeople(query: TeamQuery): Promise<unknown>;
  // Without it the picker offers no groups.
  findGroups?: (text: string) => Promise<unknown>;
  chosen: string[];
  onChange(chosen: string[]): void;
  excluded?: string[];
  suggested?: string[];
  disabled?: boolean;
}

// What a group adds: its members neither chosen nor excluded, and the words of its link.
export function groupOffer(group: Group, chosen: readonly string[], excluded: readonly string[]) {
  const counted = group.members.filter((id) => !excluded.includes(id));
  const left = counted.filter((id) => !chosen.includes(id));
  const link = left.length === 0 ? null : left.length === counted.length ? `Add all ${left.length}` : `Add the other ${left.length}`;
  return { counted: counted.length, left, link };
}

export function PeoplePicker(props: PeoplePickerProps) {
  const { findGroups, chosen, onChange, excluded = [], suggested = [], disabled = false } = props;
  const [text, setText] = useState("");
  const [known, setKnown] = useState<Record<string, Person>>({});
  // Ids asked for by a lookup, and those whose lookup answered.
  const asked = useRef(new Set<string>());
  const [looked, setLooked] = useState<ReadonlySet<string>>(new Set());
  const [answer, setAnswer] = useState<TeamPage | null>(null);
  const [groups, setGroups] = useState<Group[]>([]);
  const [error, setError] = useState<string | null>(null);
  const searches = useRef(0);
  const groupSearches = useRef(0);
  const latest = useRef(props);
  latest.current = props;

  const learn = (people: readonly Person[]) =>
    setKnown((old) => {
      const next = { ...old };
      for (const person of people) next[person.id] = person;
      return next;
    });

  const unknownIds = [...chosen, ...suggested].filter((id) => !asked.current.has(id));
  const unknownKey = unknownIds.join(",");
  useEffect(() => {
    if (unknownIds.length === 0) return;
    const ids = [...new Set(unknownIds)];
    for (const id of ids) asked.current.add(id);
    latest.current.findPeople({ ids, limit: ids.length }).then(
      (page) => {
        learn(((page as TeamPage | null)?.accounts ?? []) as Person[]);
        setLooked((old) => new Set([...old, ...ids]));
      },
      (failure) => setError(errorText(failure)),
    );
    // The ids are the key; the list itself is new on every render.
  }, [unknownKey]);

  const query = text.trim();
  const wanted = PEOPLE_SHOWN + chosen.length + excluded.length;
  useEffect(() => {
    const n = ++searches.current;
    const search = () =>
      latest.current.findPeople({ query, limit: wanted }).then(
        (page) => {
          if (n !== searches.current) return;
          const got = page as TeamPage;
          learn(got.accounts ?? []);
          setAnswer({ accounts: got.accounts ?? [], total: got.total ?? 0 });
          setError(null);
        },
        (failure) => n === searches.current && setError(errorText(failure)),
      );
    return askWhenRested(query, () => void search());
  }, [query, wanted]);

  const canGroups = !!findGroups;
  useEffect(() => {
    if (!canGroups) return;
    const n = ++groupSearches.current;
    const search = () =>
      latest.current.findGroups!(query).then(
        (found) => n === groupSearches.current && setGroups(Array.isArray(found) ? (found as Group[]) : []),
        () => n === groupSearches.current && setGroups([]),
      );
    return askWhenRested(query, () => void search());
  }, [query, canGroups]);

  const taken = (id: string) => chosen.includes(id) || excluded.includes(id);
  const fromSearch = (answer?.accounts ?? []).filter((person) => !taken(person.id));
  const lately = query === "" ? suggested.filter((id) => !taken(id) && known[id]).map((id) => known[id]!) : [];
  const rows = [...lately, ...fromSearch.filter((person) => !lately.some((p) => p.id === person.id))].slice(0, PEOPLE_SHOWN);
  const choose = (ids: readonly string[]) => onChange([...chosen, ...ids.filter((id) => !chosen.includes(id))]);

  let empty: string | null = null;
  if (answer !== null && rows.length === 0) {
    if (query !== "") empty = `No one on the team matches “${query}”.`;
    else if (answer.accounts.every((person) => excluded.includes(person.id))) empty = "No one else has an account on the team server yet.";
    else empty = "Everyone is chosen.";
  }
  const hidden = answer === null ? 0 : answer.total - answer.accounts.filter((person) => taken(person.id)).length - rows.length;
  const shownGroups = groups.slice(0, GROUPS_SHOWN);

  return (
    <div className="people-picker">
      <FindField
        value={text}
        disabled={disabled}
        onChange={setText}
        onKeyDown={(event) => {
          if (event.key !== "Enter") return;
          event.preventDefault();
          if (rows.length === 1) {
            choose([rows[0]!.id]);
            setText("");
          }
        }}
      />
      {chosen.length > 0 && (
        <ul aria-label="Chosen" className="chosen">
          {chosen.map((id) => {
            const person = known[id];
            const label = person ? person.name || person.handle : looked.has(id) ? GONE : "…";
            return (
              <li key={id}>
                <label className="check">
                  <input type="checkbox" checked disabled={disabled} onChange={() => onChange(chosen.filter((c) => c !== id))} />
                  {label}
                  {person && <span className="muted">{" " + person.handle}</span>}
                </label>
              </li>
            );
          })}
        </ul>
      )}
      {shownGroups.length > 0 && (
        <ul aria-label="Groups" className="groups">
          {shownGroups.map((group) => {
            const offer = groupOffer(group, chosen, excluded);
            return (
              <li key={group.id}>
                <span>{"@" + group.name}</span>{" "}
                <span className="muted">{(group.description ? group.description + " · " : "") + peopleCount(offer.counted)}</span>{" "}
                {offer.link ? (
                  <button type="button" className="link" disabled={disabled} onClick={() => choose(offer.left)}>
                    {offer.link}
                  </button>
                ) : (
                  <span className="muted">all chosen</span>
                )}
              </li>
            );
          })}
        </ul>
      )}
      {lately.length > 0 && <p className="note">Worked with you lately</p>}
      {rows.length > 0 && (
        <ul aria-label={query !== "" ? "Found" : "People"} className="found">
          {rows.map((person) => (
            <li key={person.id}>
              <label className="check">
                <input type="checkbox" checked={false} disabled={disabled} onChange={() => choose([person.id])} />
                <b>{person.name}</b> <span>{person.handle}</span> <span className="muted">{person.email}</span>
              </label>
            </li>
          ))}
        </ul>
      )}
      {empty !== null && <p className="muted">{empty}</p>}
      {hidden > 0 && (
        <p className="muted">
          {hidden + (query !== "" ? " more match; add a word to narrow it down." : " more on the team; type a name to find them.")}
        </p>
      )}
      {error !== null && <p className="error-text">{error}</p>}
    </div>
  );
}
