// The left column: brand, project and checkout pickers, the stream lists in
// foldable sections, update offers and the status footer.

import { useEffect, useMemo, useRef, useState } from "react";

import { MarkAndName } from "../app/Mark";
import type { AppModel } from "../model/app";
import { isWebBackend } from "../model/kind";
import { CheckoutsDialog } from "./CheckoutsDialog";
import {
  followingTag,
  ownTags,
  placeOf,
  projectTagsShown,
  readFoldedGroups,
  readFoldedSections,
  reviewTag,
  sharedTag,
  sidebarLists,
  storeFoldedGroups,
  storeFoldedSections,
  type SectionId,
  type Tag,
} from "./lists";
import { ProjectPicker } from "./ProjectPicker";
import { ProjectsDialog } from "./ProjectsDialog";
import { SectionBar } from "./SectionBar";
import { StatusFooter } from "./StatusFooter";
import { StreamGroups } from "./StreamGroups";
import { StreamRow, type RowFacts } from "./StreamRow";
import { TeamRow } from "./TeamRow";
import { UpdateNotes } from "./UpdateNotes";

const toggled = <T,>(set: ReadonlySet<T>, item: T): Set<T> => {
  const next = new Set(set);
  if (next.has(item)) next.delete(item);
  else next.add(item);
  return next;
};

function Brand({ model }: { model: AppModel }) {
  const { updates, backend } = model;
  const web = isWebBackend(backend);
  const serverVersion = web && updates.appVersion === null ? (updates.downloads.server ?? null) : null;
  const version = updates.appVersion ?? serverVersion;
  return (
    <header className="brand">
      <MarkAndName size={18} />
      {version && (
        <span className="app-version" title={(serverVersion ? "The team server runs Quorvell " : "Quorvell ") + version}>
          {version}
        </span>
      )}
    </header>
  );
}

export function Sidebar({ model }: { model: AppModel }) {
  const { nav, account, activity, permissions, actions, backend } = model;
  const web = isWebBackend(backend);
  const accountId = account.account?.id ?? null;
  const signedIn = account.account !== null;
  const lists = useMemo(
    () => sidebarLists(nav.streams, account.remote, nav.projects, accountId),
    [nav.streams, account.remote, nav.projects, accountId],
  );
  const [sections, setSections] = useState(readFoldedSections);
  const [groups, setGroups] = useState(readFoldedGroups);
  const [manage, setManage] = useState<"projects" | "checkouts" | null>(null);

  const toggleSection = (id: SectionId) => {
    const next = toggled(sections, id);
    setSections(next);
    storeFoldedSections(next);
  };
  const toggleGroup = (key: string) => {
    const next = toggled(groups, key);
    setGroups(next);
    storeFoldedGroups(next);
  };

  // A stream selected from elsewhere (a notice, a link) shows where it stands.
  const latest = useRef({ lists, projects: nav.projects, sections, groups });
  latest.current = { lists, projects: nav.projects, sections, groups };
  const firstSelection = useRef(true);
  useEffect(() => {
    if (firstSelection.current) {
      firstSelection.current = false;
      return;
    }
    if (nav.selected === null) return;
    const { lists, projects, sections, groups } = latest.current;
    const place = placeOf(nav.selected, lists, projects);
    if (!place) return;
    if (sections.has(place.section)) {
      const next = toggled(sections, place.section);
      setSections(next);
      storeFoldedSections(next);
    }
    if (place.group !== null && groups.has(place.group)) {
      const next = toggled(groups, place.group);
      setGroups(next);
      storeFoldedGroups(next);
    }
  }, [nav.selected]);

  const tagsShown = projectTagsShown(nav.streams, account.remote);
  const facts: RowFacts = {
    lamp: { activity: activity.activity, busy: activity.busy, seen: activity.seen, seenSince: activity.seenSince, selected: nav.selected },
    requests: permissions.all,
    projectTag: (project) => (tagsShown && project !== null ? nav.projects.find((p) => p.id === project)?.name : undefined),
  };
  const checkedOut = nav.wsState?.stream ?? null;
  const ownTagsOf = (s: (typeof nav.streams)[number]): Tag[] => ownTags(s, { checkedOut, remoteById: account.remoteById, streams: nav.streams });
  const isOpen = (id: SectionId) => !sections.has(id);
  // Rows can be put away, and teammates' streams followed, only where the program does it.
  const hide = backend.setHidden ? (id: string) => void actions.hide(id, true) : undefined;
  const follow = backend.followStream ? (id: string) => void actions.follow(id) : undefined;
  const hideAll = async () => {
    for (const s of [...lists.landed, ...lists.landedThere]) await actions.hide(s.id, true);
  };

  const emptyNote = web
    ? signedIn
      ? null
      : "Sign in to see the streams you review."
    : nav.project !== null
      ? "No streams yet."
      : backend.startProject
        ? "Start a stream with New stream… above, in a folder you have or a new one, or open a checkout."
        : "Open a checkout to start.";

  const reviewCount = lists.toReview.length + lists.invites.length;
  const sharedCount = lists.shared.length + lists.following.length;
  const landedCount = lists.landed.length + lists.landedThere.length;

  return (
    <aside className="sidebar">
      <Brand model={model} />
      {!web && (
        <ProjectPicker model={model} onManageProjects={() => setManage("projects")} onManageCheckouts={() => setManage("checkouts")} />
      )}
      {!(web && signedIn && lists.yours.length === 0) && (
        <SectionBar label="Streams" count={lists.yours.length} open={isOpen("streams")} onToggle={() => toggleSection("streams")} />
      )}
      <nav aria-label="Streams" className="stream-lists">
        {isOpen("streams") && (
          <StreamGroups
            groups={lists.groups}
            facts={facts}
            openProject={nav.project}
            folded={groups}
            onToggle={toggleGroup}
            tagsOf={ownTagsOf}
            onOpen={nav.openStream}
            emptyNote={emptyNote}
          />
        )}
        {reviewCount > 0 && (
          <section className="section">
            <SectionBar label="To review" count={reviewCount} open={isOpen("review")} onToggle={() => toggleSection("review")} />
            {isOpen("review") && (
              <>
                {lists.toReview.map((s) => (
                  <StreamRow key={s.id} stream={s} facts={facts} tags={[{ text: reviewTag(s.review) }]} inGroup={false} onOpen={() => nav.openStream(s.id)} />
                ))}
                {lists.invites.map((r) => (
                  <TeamRow key={r.id} stream={r} facts={facts} tag={reviewTag(r.review)} onFollow={follow && (() => follow(r.id))} />
                ))}
              </>
            )}
          </section>
        )}
        {sharedCount > 0 && (
          <section className="section">
            <SectionBar label="Shared with you" count={sharedCount} open={isOpen("shared")} onToggle={() => toggleSection("shared")} />
            {isOpen("shared") && (
              <>
                {lists.shared.map((r) => (
                  <TeamRow
                    key={r.id}
                    stream={r}
                    facts={facts}
                    tag={sharedTag(r)}
                    onFollow={follow && (() => follow(r.id))}
                    onHide={hide && (() => hide(r.id))}
                  />
                ))}
                {lists.following.map((s) => (
                  <StreamRow
                    key={s.id}
                    stream={s}
                    facts={facts}
                    tags={[{ text: followingTag(s, account.remoteById) }]}
                    inGroup={false}
                    onOpen={() => nav.openStream(s.id)}
                    onHide={hide && (() => hide(s.id))}
                  />
                ))}
              </>
            )}
          </section>
        )}
        {landedCount > 0 && (
          <section className="section">
            <SectionBar
              label="Landed"
              count={landedCount}
              open={isOpen("landed")}
              onToggle={() => toggleSection("landed")}
              extra={
                isOpen("landed") &&
                hide && (
                  <button type="button" className="link hide-all" title="Hide every landed stream from the sidebar" onClick={() => void hideAll()}>
                    Hide all
                  </button>
                )
              }
            />
            {isOpen("landed") && (
              <>
                {lists.landed.map((s) => (
                  <StreamRow
                    key={s.id}
                    stream={s}
                    facts={facts}
                    tags={[{ text: "landed" }, ...(s.own ? ownTagsOf(s) : [])]}
                    inGroup={false}
                    onOpen={() => nav.openStream(s.id)}
                    onHide={hide && (() => hide(s.id))}
                  />
                ))}
                {lists.landedThere.map((r) => (
                  <TeamRow
                    key={r.id}
                    stream={r}
                    facts={facts}
                    tag="landed"
                    onFollow={follow && (() => follow(r.id))}
                    onHide={hide && (() => hide(r.id))}
                  />
                ))}
              </>
            )}
          </section>
        )}
        {signedIn && model.views.team && backend.browseStreams && backend.followStream && backend.setHidden && (
          <button
            type="button"
            className={nav.browsing && !nav.guideOpen ? "stream-item active browse-team" : "stream-item browse-team"}
            title="Every stream on the team server: in review, shared and landed"
            onClick={() => {
              nav.setGuideOpen(false);
              nav.setBrowsing(true);
            }}
          >
            <span className="row-title">Team streams</span>
            <span className="row-meta">find, add to the sidebar, bring back</span>
          </button>
        )}
      </nav>
      <UpdateNotes model={model} />
      <StatusFooter model={model} />
      {manage === "projects" && <ProjectsDialog model={model} onClose={() => setManage(null)} />}
      {manage === "checkouts" && <CheckoutsDialog model={model} onClose={() => setManage(null)} />}
    </aside>
  );
}
