// Who reviews a stream: its reviewers on the team server, teammates and groups
// found by name, and what sharing it keeps on this computer.

import { useEffect, useId, useState } from "react";

import { PeoplePicker, type TeamQuery } from "../../account/PeoplePicker";
import { Overlay } from "../../app/Overlay";
import type { RemoteStream, ShareFinding } from "../../model/types";
import { ShareFindings } from "./ShareFindings";

export interface ReviewersDialogProps {
  title: string;
  // The signed-in account, never offered.
  me: string | null;
  // The stream as the team server lists it, or null before it got there.
  record: RemoteStream | null;
  suggested: string[];
  findings: ShareFinding[] | null;
  // Without a person finder the dialog only tells who reviews and what stays here.
  findPeople?: (query: TeamQuery) => Promise<unknown>;
  findGroups?: (text: string) => Promise<unknown>;
  // Resolves to whether it worked; a failure shows in the page's error bar.
  save(invite: string[], uninvite: string[]): Promise<boolean>;
  refresh(): void;
  onClose(): void;
}

export function ReviewersDialog(props: ReviewersDialogProps) {
  const { title, me, record, suggested, findings, findPeople, findGroups, save, onClose } = props;
  const heading = useId();
  const members = record?.members ?? [];
  const [chosen, setChosen] = useState<string[]>(members);
  const [saving, setSaving] = useState(false);
  const [seeded, setSeeded] = useState(record !== null);
  // The record may arrive after the dialog opened: its reviewers are then the start.
  if (!seeded && record !== null) {
    setSeeded(true);
    setChosen(record.members);
  }

  const refresh = props.refresh;
  useEffect(() => refresh(), [refresh]);

  const invite = chosen.filter((id) => !members.includes(id));
  const uninvite = members.filter((id) => !chosen.includes(id));
  const unchanged = invite.length === 0 && uninvite.length === 0;

  const submit = async () => {
    setSaving(true);
    const done = await save(invite, uninvite);
    setSaving(false);
    if (done) onClose();
  };

  return (
    <Overlay className="dialog reviewers" labelledBy={heading} onClose={onClose} working={saving}>
      <h2 id={heading}>{"Reviewers of “" + (title || "Untitled stream") + "”"}</h2>
      <p>
        {record?.visibility === "team"
          ? "Its work landed, so the whole team sees this stream."
          : "Only you and the people you invite see this stream until its work lands on main; then the whole team does. Reviewers see its changes, comment, and ask your agent questions."}
      </p>
      {record === null && <p className="notice">The stream has not reached the server yet; try again in a moment.</p>}
      {findPeople && (
        <PeoplePicker
          findPeople={findPeople}
          findGroups={findGroups}
          chosen={chosen}
          onChange={setChosen}
          excluded={me !== null ? [me] : []}
          suggested={suggested}
          disabled={record === null}
        />
      )}
      {findings === null && <p className="muted">Looking for what stays on this machine…</p>}
      <ShareFindings findings={findings} />
      <div className="actions">
        <button type="button" onClick={onClose} disabled={saving}>
          Cancel
        </button>
        {findPeople && (
          <button type="button" className="primary" disabled={unchanged || saving || record === null} onClick={() => void submit()}>
            {saving ? "Saving…" : "Save reviewers"}
          </button>
        )}
      </div>
    </Overlay>
  );
}
