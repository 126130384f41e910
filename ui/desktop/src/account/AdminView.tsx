// An administrator's team: invitations, the team code, the groups and the people.

import type { Backend } from "../model/app";
import { Groups, type GroupCalls } from "./Groups";
import { InviteSection } from "./InviteSection";
import { PeopleSection } from "./PeopleSection";
import { TeamCodeSection } from "./TeamCodeSection";
import type { AccountView } from "./texts";
import { useTeamAdmin } from "./useTeamAdmin";

export function AdminView({ me, server, backend, groups }: { me: AccountView; server: string; backend: Backend; groups: GroupCalls }) {
  const admin = useTeamAdmin(me, server, backend);
  return (
    <div className="team-tab admin">
      {admin.error !== null && (
        <p className="notice error" role="alert">
          {admin.error}
        </p>
      )}
      <InviteSection admin={admin} />
      <TeamCodeSection admin={admin} />
      <Groups calls={groups} admin />
      <PeopleSection me={me} admin={admin} />
    </div>
  );
}
