// Every stream the team server shows this account, by section, found by title,
// author or anything written in it, page by page as the list scrolls.

import { useEffect, useRef, useState } from "react";

import type { AppModel } from "../model/app";
import { errorText } from "../model/frame";
import type { RemoteStream } from "../model/types";

export const QUERY_WAIT_MS = 250;

export interface BrowsedStream extends RemoteStream {
  head: number;
  branch: string | null;
  target: string | null;
}

export interface Found {
  stream: string;
  kind: string;
  snippet: string;
}

export interface BrowsePage {
  streams: BrowsedStream[];
  total: number;
  more: boolean;
  found: Found[];
}

export const SECTIONS = [
  ["review", "In review", "Nothing is in review."],
  ["shared", "Shared", "Nothing is shared outside a review."],
  ["landed", "Landed", "Nothing has landed yet."],
] as const;

export type Section = (typeof SECTIONS)[number][0];

// The row's tag, by the first rule that holds.
export function streamTag(stream: Pick<RemoteStream, "landed" | "review" | "members" | "visibility">): { text: string; tone: string | null } {
  if (stream.landed) return { text: "landed", tone: "ok" };
  if (stream.review === "needs_you") return { text: "needs your review", tone: "accent" };
  if (stream.review === "approved") return { text: "you approved", tone: "ok" };
  if (stream.review === "changes_requested") return { text: "you asked for changes", tone: "warn" };
  if (stream.members.length > 0) return { text: stream.members.length + " reviewing", tone: null };
  return { text: stream.visibility === "team" ? "open to the team" : "private", tone: null };
}

const FOUND_IN: Record<string, string> = {
  prompt: "in a prompt",
  agent_message: "in the agent's answer",
  comment: "in a comment",
  chat: "in a note",
  title: "in the title",
};

export function foundLine(found: Found): string {
  const where = FOUND_IN[found.kind] ?? "in the stream";
  return where[0]!.toUpperCase() + where.slice(1) + ": " + found.snippet;
}

export function branchLine(branch: string | null, target: string | null): string | null {
  if (!branch) return null;
  return target ? branch + " → " + target.slice(target.indexOf("/") + 1) : branch;
}

const pad = (n: number) => String(n).padStart(2, "0");
export const clockTime = (ms: number): string => {
  const at = new Date(ms);
  return pad(at.getHours()) + ":" + pad(at.getMinutes());
};

export interface TeamBrowserProps {
  local: readonly { id: string; hidden: boolean }[];
  projects: readonly { id: string; name: string }[];
  me: string | null;
  browse(query: string, section: Section, offset: number): Promise<unknown>;
  add(stream: string): Promise<unknown>;
  open(stream: string): void;
}

export function TeamBrowser({ local, projects, me, browse, add, open }: TeamBrowserProps) {
  const [section, setSection] = useState<Section>("review");
  const [text, setText] = useState("");
  const [query, setQuery] = useState("");
  const [streams, setStreams] = useState<BrowsedStream[]>([]);
  const [found, setFound] = useState<Record<string, Found>>({});
  const [total, setTotal] = useState<number | null>(null);
  const [more, setMore] = useState(false);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [adding, setAdding] = useState<string | null>(null);
  const asked = useRef(0);
  const latest = useRef({ browse, loaded: 0, more, loading, query, section });
  latest.current = { browse, loaded: streams.length, more, loading, query, section };

  const load = (offset: number) => {
    const n = ++asked.current;
    const { query, section } = latest.current;
    setLoading(true);
    setError(null);
    latest.current.browse(query, section, offset).then(
      (answer) => {
        if (n !== asked.current) return;
        const page = answer as BrowsePage;
        const byStream = Object.fromEntries((page.found ?? []).map((item) => [item.stream, item]));
        setStreams((old) => (offset === 0 ? page.streams : [...old, ...page.streams]));
        setFound((old) => (offset === 0 ? byStream : { ...old, ...byStream }));
        setTotal(page.total);
        setMore(page.more);
        setLoading(false);
      },
      (failure) => {
        if (n !== asked.current) return;
        setError(errorText(failure));
        setLoading(false);
      },
    );
  };
  const loadRef = useRef(load);
  loadRef.current = load;

  useEffect(() => {
    const timer = setTimeout(() => setQuery(text.trim()), QUERY_WAIT_MS);
    return () => clearTimeout(timer);
  }, [text]);

  useEffect(() => {
    setStreams([]);
    setTotal(null);
    loadRef.current(0);
  }, [query, section]);

  const end = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const foot = end.current;
    if (!foot || typeof IntersectionObserver === "undefined") return;
    const watcher = new IntersectionObserver((entries) => {
      const { more, loading, loaded } = latest.current;
      if (entries.some((entry) => entry.isIntersecting) && more && !loading) loadRef.current(loaded);
    });
    watcher.observe(foot);
    return () => watcher.disconnect();
  }, []);

  const addRow = async (id: string) => {
    setAdding(id);
    try {
      await add(id);
    } finally {
      setAdding(null);
    }
  };

  const empty = SECTIONS.find(([key]) => key === section)![2];
  return (
    <div className="team-browser">
      <header>
        <p className="eyebrow">On the team server</p>
        <h2>Team streams</h2>
        <input
          autoFocus
          aria-label="Find a stream"
          placeholder="Find by title, author or anything written in it"
          spellCheck={false}
          value={text}
          onChange={(event) => setText(event.target.value)}
        />
        <div className="tabs" role="tablist" aria-label="Section">
          {SECTIONS.map(([key, label]) => (
            <button key={key} type="button" role="tab" aria-selected={section === key} onClick={() => setSection(key)}>
              {label}
              {section === key && total !== null && <span className="count">{total}</span>}
            </button>
          ))}
        </div>
      </header>
      {error !== null && (
        <p className="notice error" role="alert">
          {error}
        </p>
      )}
      {!loading && error === null && streams.length === 0 && <p className="muted">{query !== "" ? "No stream matches." : empty}</p>}
      <ul className="team-streams">
        {streams.map((stream) => {
          const here = local.find((s) => s.id === stream.id);
          const tag = streamTag(stream);
          const project = projects.find((p) => p.id === stream.project)?.name;
          const where = branchLine(stream.branch, stream.target);
          const item = found[stream.id];
          const mine = me !== null && stream.owner === me;
          return (
            <li key={stream.id}>
              <button type="button" className="link title" title="Open it here" onClick={() => open(stream.id)}>
                {stream.title || "Untitled stream"}
              </button>
              <span className={tag.tone ? "tag " + tag.tone : "tag"}>{tag.text}</span>
              <span className="muted">
                {[mine ? "yours" : "by " + (stream.ownerHandle || "someone"), project, where, stream.head + " events", "updated " + clockTime(stream.updatedMs)]
                  .filter(Boolean)
                  .join(" · ")}
              </span>
              {item && <span className="found">{foundLine(item)}</span>}
              {here && !here.hidden ? (
                <button type="button" className="link" onClick={() => open(stream.id)}>
                  In the sidebar · open
                </button>
              ) : (
                <button
                  type="button"
                  disabled={adding !== null}
                  title={!here && mine ? "It was removed from this computer; the server kept it" : undefined}
                  onClick={() => void addRow(stream.id)}
                >
                  {adding === stream.id ? "Adding…" : here ? "Show in the sidebar" : mine ? "Bring back" : "Add to the sidebar"}
                </button>
              )}
            </li>
          );
        })}
      </ul>
      <div ref={end} className="list-end">
        {loading ? <p className="muted">Loading…</p> : !more && streams.length > 0 && <p className="muted">That is all of them.</p>}
      </div>
    </div>
  );
}

// The browser as the main area's page, on the model's lists and actions.
export function TeamStreams({ model }: { model: AppModel }) {
  const { backend, nav, account, actions } = model;
  if (!backend.browseStreams) return null;
  return (
    <TeamBrowser
      local={nav.streams}
      projects={nav.projects}
      me={account.account?.id ?? null}
      browse={(query, section, offset) => backend.browseStreams!(query, section, offset)}
      add={(stream) => actions.addFromTeam(stream)}
      open={(stream) => void actions.openFromTeam(stream)}
    />
  );
}
