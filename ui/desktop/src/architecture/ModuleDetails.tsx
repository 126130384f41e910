// What the picked card is: a module's kind, folder, change, coupling at the
// ends it exists at and the dependencies it declares with their places, or a
// type's members, with the ways in and to its code.

import type { Card } from "./layout";
import type { Change, Metrics, Place } from "./types";
import { placeText, plural } from "./texts";

// A dependency the picked module declares: the other module's name, and where.
export interface Declared {
  id: string;
  to: string;
  change: Change;
  at?: Place;
}

export interface ModuleDetailsProps {
  card: Card;
  members: boolean;
  declared: Declared[];
  canEnter: boolean;
  canOpen: boolean;
  onEnter(): void;
  onMembers(): void;
  onOpen(): void;
}

const coupling = (metrics: Metrics) => `Ca ${metrics.ca} · Ce ${metrics.ce} · I ${metrics.instability.toFixed(2)}`;

export function ModuleDetails({ card, members, declared, canEnter, canOpen, onEnter, onMembers, onOpen }: ModuleDetailsProps) {
  const module = card.module;
  const code = module?.code;
  return (
    <section className="arch-details" aria-label="Picked">
      <h3>{card.folder !== null ? card.folder : card.label}</h3>
      {card.folder !== null && <p className="muted">{plural(card.count, "module") + " in this folder"}</p>}
      {module && !code && (
        <>
          <p className="muted">{[module.kind, module.ecosystem, module.dir || "the top folder", module.change === "same" ? null : module.change].filter(Boolean).join(" · ")}</p>
          {module.codeOf && <p className="muted">{"The code of " + module.codeOf}</p>}
          {module.before && <p>{"Before: " + coupling(module.before)}</p>}
          {module.after && <p>{"After: " + coupling(module.after)}</p>}
          {declared.length > 0 && (
            <ul className="arch-declared" aria-label="Depends on">
              {declared.map((dependency) => (
                <li key={dependency.id} className={dependency.change}>
                  {"→ " + dependency.to + (dependency.change === "same" ? "" : " · " + dependency.change) + " "}
                  {dependency.at && <code className="arch-place">{placeText(dependency.at)}</code>}
                  {dependency.at?.text && <code className="arch-line-text">{dependency.at.text}</code>}
                </li>
              ))}
            </ul>
          )}
        </>
      )}
      {code && (
        <p className="muted">
          {code.outside
            ? "Another module, declared in " + code.file
            : [code.abstract ? "abstract " + code.word : code.word, code.visibility, code.file + (code.line > 1 ? ":" + code.line : ""), module!.change === "same" ? null : module!.change]
                .filter(Boolean)
                .join(" · ")}
        </p>
      )}
      <div className="actions">
        {canEnter && (
          <button type="button" onClick={onEnter}>
            Enter
          </button>
        )}
        {code && !code.outside && code.members.length > 0 && (
          <button type="button" aria-pressed={members} onClick={onMembers}>
            Members
          </button>
        )}
        {canOpen && (
          <button type="button" onClick={onOpen}>
            Open the code
          </button>
        )}
      </div>
      {members && code && (
        <ul className="arch-members" aria-label="Members">
          {code.members.map((member, at) => (
            <li key={at} className={member.change}>
              <code>{member.name}</code>{" "}
              <span className="muted">{[member.abstract ? "abstract " + member.kind : member.kind, member.visibility, member.change === "same" ? null : member.change].filter(Boolean).join(" · ")}</span>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
