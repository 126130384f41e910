// The team's named groups: read by everyone, made and changed by an administrator.

import { useCallback, useEffect, useId, useState } from "react";

import { errorText } from "../model/frame";
import { Confirm } from "./controls";
import { PeoplePicker, type Group, type TeamQuery } from "./PeoplePicker";
import { peopleCount } from "./texts";

export interface GroupCalls {
  findGroups(text: string): Promise<unknown>;
  findPeople(query: TeamQuery): Promise<unknown>;
  // An administrator's; without them the section is for reading.
  createGroup?: (group: unknown) => Promise<unknown>;
  changeGroup?: (id: string, change: unknown) => Promise<unknown>;
  deleteGroup?: (id: string) => Promise<unknown>;
}

export function Groups({ calls, admin }: { calls: GroupCalls; admin: boolean }) {
  const [groups, setGroups] = useState<Group[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  // The group being edited: an id, "new", or none.
  const [editing, setEditing] = useState<string | null>(null);
  const [deleting, setDeleting] = useState<string | null>(null);
  const { findGroups } = calls;
  const edits = admin && !!calls.createGroup && !!calls.changeGroup && !!calls.deleteGroup;

  const read = useCallback(async () => {
    try {
      const found = await findGroups("");
      setGroups(Array.isArray(found) ? (found as Group[]) : []);
      setError(null);
    } catch (failure) {
      setError(errorText(failure));
    }
  }, [findGroups]);
  useEffect(() => void read(), [read]);

  if (!admin && (groups === null || groups.length === 0) && error === null) return null;

  const remove = async (group: Group) => {
    try {
      await calls.deleteGroup!(group.id);
      setDeleting(null);
      await read();
    } catch (failure) {
      setError(errorText(failure));
    }
  };
  const closeEditor = (saved: boolean) => {
    setEditing(null);
    if (saved) void read();
  };

  return (
    <section className="team-groups">
      <h3>Groups</h3>
      <p className="muted">
        {"Choosing a group as reviewers adds everyone in it. "}
        {admin && groups !== null && groups.length === 0 && "There are none yet."}
      </p>
      {error !== null && (
        <p className="notice error" role="alert">
          {error}
        </p>
      )}
      <ul>
        {(groups ?? []).map((group) =>
          editing === group.id ? (
            <li key={group.id}>
              <GroupEditor group={group} calls={calls} onClose={closeEditor} />
            </li>
          ) : (
            <li key={group.id}>
              <b>{"@" + group.name}</b>{" "}
              <span className="muted">{(group.description ? group.description + " · " : "") + peopleCount(group.members.length)}</span>
              {edits && deleting === group.id ? (
                <Confirm
                  question={`Delete @${group.name}? The streams it was chosen for keep their reviewers; only the group goes.`}
                  action={"Delete @" + group.name}
                  onKeep={() => setDeleting(null)}
                  onConfirm={() => void remove(group)}
                />
              ) : (
                edits && (
                  <span className="row-actions">
                    <button type="button" onClick={() => setEditing(group.id)}>
                      Edit
                    </button>
                    <button type="button" onClick={() => setDeleting(group.id)}>
                      Delete
                    </button>
                  </span>
                )
              )}
            </li>
          ),
        )}
      </ul>
      {edits &&
        (editing === "new" ? (
          <GroupEditor group={null} calls={calls} onClose={closeEditor} />
        ) : (
          <button type="button" onClick={() => setEditing("new")}>
            New group…
          </button>
        ))}
    </section>
  );
}

function GroupEditor({ group, calls, onClose }: { group: Group | null; calls: GroupCalls; onClose(saved: boolean): void }) {
  const [name, setName] = useState(group?.name ?? "");
  const [description, setDescription] = useState(group?.description ?? "");
  const [members, setMembers] = useState<string[]>(group?.members ?? []);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const ids = { name: useId(), description: useId() };

  const save = async () => {
    setSaving(true);
    setError(null);
    // The name and what it is for go as typed.
    const body = { name, description, members };
    try {
      if (group === null) await calls.createGroup!(body);
      else await calls.changeGroup!(group.id, body);
      onClose(true);
    } catch (failure) {
      setError(errorText(failure));
      setSaving(false);
    }
  };

  return (
    <form
      className="group-editor"
      onSubmit={(event) => {
        event.preventDefault();
        if (!saving && name.trim() !== "") void save();
      }}
    >
      <label htmlFor={ids.name}>Name</label>
      <input id={ids.name} autoFocus value={name} placeholder="studio-core" onChange={(event) => setName(event.target.value)} />
      <label htmlFor={ids.description}>What it is for</label>
      <input id={ids.description} value={description} placeholder="What it is for (optional)" onChange={(event) => setDescription(event.target.value)} />
      <PeoplePicker findPeople={calls.findPeople} chosen={members} onChange={setMembers} />
      {error !== null && <p className="error-text">{error}</p>}
      <div className="actions">
        <button type="button" onClick={() => onClose(false)}>
          Cancel
        </button>
        <button type="submit" className="primary" disabled={saving || name.trim() === ""}>
          {saving ? "Saving…" : group === null ? "Create group" : "Save group"}
        </button>
      </div>
    </form>
  );
}
