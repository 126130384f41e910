// The team code that lets anyone create an account: copied, made anew, turned off or on.

import type { TeamAdmin } from "./useTeamAdmin";

export function TeamCodeSection({ admin }: { admin: TeamAdmin }) {
  const { code, off } = admin;
  return (
    <section>
      <h3>Team code</h3>
      {code?.code ? (
        <>
          <p>Anyone with this code can create an account on the server. A new code ends the old one.</p>
          <code>{code.code}</code>{" "}
          <button type="button" onClick={admin.copyCode}>
            Copy
          </button>
          <button type="button" disabled={off} onClick={() => admin.changeCode("rotate")}>
            New code
          </button>
          <button type="button" disabled={off} onClick={() => admin.changeCode("off")}>
            Turn off
          </button>
        </>
      ) : (
        <>
          <p>Turned off: only invitation links let people in.</p>
          <button type="button" disabled={off || code === null} onClick={() => admin.changeCode("rotate")}>
            Turn on with a new code
          </button>
        </>
      )}
    </section>
  );
}
