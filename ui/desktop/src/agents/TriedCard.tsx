// What a tried agent said about itself when it started.

import type { TriedView } from "./types";

export function TriedCard({ tried }: { tried: TriedView }) {
  const who = [tried.name, tried.version].filter((part) => part !== null && part !== "").join(" ") || "The agent";
  const tools =
    tried.tools === true
      ? "It takes Quorvell's tools: stream info, review status, other streams."
      : tried.tools === false
        ? "It does not take Quorvell's tools; Quorvell tells it about the stream in its first prompt."
        : "It does not say whether it takes Quorvell's tools; Quorvell offers them.";
  const signIn =
    tried.signIn.length === 0
      ? "It needs no sign-in, or keeps its own."
      : "It signs in with: " +
        tried.signIn.join(", ") +
        "." +
        (tried.terminalSignIn ? " When a turn stops for a sign-in, Sign in opens a terminal for it." : "");
  return (
    <div className="card tried-card" aria-label="What the agent said">
      <strong>{who + " answers over ACP."}</strong>
      <ul>
        <li>{tried.resumes ? "It continues its sessions after a restart." : "It starts each session fresh; a new session reads the stream's history."}</li>
        <li>{tried.images ? "It takes images and screenshots." : "It takes no images."}</li>
        <li>{tools}</li>
        <li>{signIn}</li>
      </ul>
    </div>
  );
}
