// Team mode's administration of the team, in page memory: people, groups,
// invitations, the invite code, the profile and the devices.

import type { Person } from "./teamSample";
import { ME, teamGroups, teamPeople } from "./teamSample";

const DAY = 86_400_000;
const AWAY_MS = 90 * DAY;

export const GROUP_NAME_TEXT = "a group's name is 2 to 40 letters, digits or dashes, such as studio-core";

export interface Group {
  id: string;
  name: string;
  description: string;
  members: string[];
}

export interface Link {
  id: string;
  kind: "invite" | "reset";
  note: string;
  expiresMs: number;
}

const wordsOf = (text: string | undefined) => (text ?? "").toLowerCase().split(/\s+/).filter(Boolean);
const hex = (digits: number) => {
  const bytes = crypto.getRandomValues(new Uint8Array(Math.ceil(digits / 2)));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("").slice(0, digits).padStart(digits, "0");
};
const code = () => [hex(4), hex(4), hex(4)].join("-");
const byName = (a: { name: string }, b: { name: string }) => a.name.localeCompare(b.name);
const view = ({ id, handle, name, email, admin, disabled }: Person) => ({ id, handle, name, email, admin, disabled });

// A name as it is kept: without a leading "@", in lower case.
export const groupName = (name: string) => name.trim().replace(/^@/, "").toLowerCase();
const goodName = (name: string) => /^[a-z0-9][a-z0-9-]{1,39}$/.test(name);

export class TeamAdmin {
  readonly people: Person[];
  private groups: Group[];
  private links: Link[] = [];
  private code: string | null = code();
  private devices: { device: string; label: string; current: boolean; signedInMs: number; lastUsedMs: number }[];

  constructor(private readonly now: () => number = Date.now) {
    const at = now();
    this.people = teamPeople(at);
    this.groups = teamGroups().sort(byName);
    this.links = [{ id: "l-sample", kind: "invite", note: "The new sound designer", expiresMs: at + 5 * DAY }];
    this.devices = [
      { device: "d-laptop", label: "rowan's laptop", current: true, signedInMs: at - 30 * DAY, lastUsedMs: at },
      { device: "d-desk", label: "studio desktop", current: false, signedInMs: at - 90 * DAY, lastUsedMs: at - 2 * DAY },
    ];
  }

  get me(): Person {
    return this.people.find((person) => person.handle === ME)!;
  }
  account() {
    return view(this.me);
  }

  findPeople(query: { query?: string; ids?: string[]; admins?: boolean; offset?: number; limit?: number } = {}) {
    const words = wordsOf(query.query);
    const found = this.people
      .filter((p) => !p.disabled)
      .filter((p) => !query.admins || p.admin)
      .filter((p) => !query.ids || query.ids.includes(p.id))
      .filter((p) => {
        const text = [p.name, p.handle, p.email].join(" ").toLowerCase();
        return words.every((word) => text.includes(word));
      })
      .sort((a, b) => a.name.localeCompare(b.name) || a.handle.localeCompare(b.handle));
    const offset = query.offset ?? 0;
    return { accounts: found.slice(offset, offset + (query.limit ?? 50)).map(view), total: found.length };
  }

  private away = (p: Person) => !p.disabled && (p.lastSeenMs === null || this.now() - p.lastSeenMs > AWAY_MS);
  private readonly filters: Record<string, (p: Person) => boolean> = {
    all: () => true,
    active: (p) => !p.disabled,
    admins: (p) => p.admin && !p.disabled,
    away: (p) => this.away(p),
    deactivated: (p) => p.disabled,
  };

  members(filter: { query?: string; filter?: string; sort?: string; offset?: number; limit?: number } = {}) {
    const words = wordsOf(filter.query);
    const matching = this.people.filter((p) => words.every((word) => [p.name, p.handle, p.email].join(" ").toLowerCase().includes(word)));
    const counts = Object.fromEntries(Object.entries(this.filters).map(([key, test]) => [key, matching.filter(test).length]));
    const chosen = matching.filter(this.filters[filter.filter ?? "all"] ?? this.filters.all);
    if (filter.sort === "last_seen") chosen.sort((a, b) => (b.lastSeenMs ?? -Infinity) - (a.lastSeenMs ?? -Infinity));
    else chosen.sort(byName);
    const offset = filter.offset ?? 0;
    return {
      members: chosen.slice(offset, offset + (filter.limit ?? 50)).map((p) => ({ account: view(p), lastSeenMs: p.lastSeenMs, devices: p.devices })),
      total: chosen.length,
      counts,
    };
  }

  private person(id: string) {
    const found = this.people.find((p) => p.id === id);
    if (!found) throw new Error("no member " + id);
    return found;
  }

  deactivateMembers(ids: string[]) {
    let count = 0;
    for (const p of this.people) {
      if (!ids.includes(p.id) || p.disabled) continue;
      p.disabled = true;
      p.devices = 0;
      count++;
    }
    return count;
  }

  changeMember(id: string, change: { disabled?: boolean; admin?: boolean }) {
    const p = this.person(id);
    if (change.disabled === true) this.deactivateMembers([id]);
    if (change.disabled === false) p.disabled = false;
    if (typeof change.admin === "boolean") p.admin = change.admin;
    return view(p);
  }

  findGroups(text: string) {
    const words = wordsOf(text.replaceAll("@", ""));
    return structuredClone(this.groups.filter((g) => words.every((word) => (g.name + " " + g.description).toLowerCase().includes(word))));
  }

  private checkName(name: string, except: string | null) {
    if (!goodName(name)) throw new Error(GROUP_NAME_TEXT);
    if (this.groups.some((g) => g.name === name && g.id !== except)) throw new Error("there is a group @" + name + " already");
  }

  createGroup(group: { name: string; description?: string; members?: string[] }) {
    const name = groupName(group.name);
    this.checkName(name, null);
    const made: Group = { id: "g-" + hex(8), name, description: group.description ?? "", members: [...(group.members ?? [])] };
    this.groups.push(made);
    this.groups.sort(byName);
    return structuredClone(made);
  }

  changeGroup(id: string, change: { name?: string; description?: string; members?: string[] }) {
    const group = this.groups.find((g) => g.id === id);
    if (!group) throw new Error("no group " + id);
    if (change.name !== undefined) {
      const name = groupName(change.name);
      this.checkName(name, id);
      group.name = name;
    }
    if (change.description !== undefined) group.description = change.description;
    if (change.members !== undefined) group.members = [...change.members];
    this.groups.sort(byName);
    return structuredClone(group);
  }

  deleteGroup(id: string) {
    this.groups = this.groups.filter((g) => g.id !== id);
  }

  private link(kind: Link["kind"], note: string, validMs: number) {
    const invite: Link = { id: "l-" + hex(8), kind, note, expiresMs: this.now() + validMs };
    this.links.push(invite);
    return { invite: { ...invite }, token: hex(24) };
  }
  createInvite(note: string) {
    return this.link("invite", note, 7 * DAY);
  }
  resetLink(id: string) {
    return this.link("reset", this.person(id).name, DAY);
  }
  invites() {
    return structuredClone(this.links);
  }
  withdrawInvite(id: string) {
    this.links = this.links.filter((link) => link.id !== id);
  }

  inviteCode() {
    return { code: this.code };
  }
  changeInviteCode(action: string) {
    this.code = action === "off" ? null : code();
    return { code: this.code };
  }

  changeProfile(profile: { name?: string; email?: string; handle?: string }) {
    Object.assign(this.me, Object.fromEntries(Object.entries(profile).filter(([key, value]) => ["name", "email", "handle"].includes(key) && typeof value === "string")));
    return this.account();
  }
  // Answers how many of the person's other devices there are.
  changePassword() {
    return this.devices.filter((d) => !d.current).length;
  }
  myDevices() {
    return structuredClone(this.devices);
  }
  signOutDevice(id: string) {
    this.devices = this.devices.filter((d) => d.device !== id);
  }
}
