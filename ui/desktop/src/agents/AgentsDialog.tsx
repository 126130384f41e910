// The agents manager: the built-in agents, those the user added from the
// registry or defined, and more to add from the public registry.

import { Fragment, useEffect, useId } from "react";

import { Overlay } from "../app/Overlay";
import type { AgentChoice } from "../model/types";
import { AddedAgentRow } from "./AddedAgentRow";
import { NeedsCard } from "./NeedsCard";
import { OwnAgentForm } from "./OwnAgentForm";
import { offeredChoice, type Offered, testOnly } from "./registryList";
import { RegistrySection } from "./RegistrySection";
import type { AddedView, AgentsActions } from "./types";
import { useAgentsManager } from "./useAgentsManager";

export interface AgentsDialogProps {
  // The session bar's Agent list: what it offers is what runs here, in both views.
  offered: Offered;
  focus: string | null;
  actions: AgentsActions;
}

const needsNode = (agent: AgentChoice) => !agent.available && (agent.note ?? "").startsWith("Needs Node.js");

// A note's `backquoted` parts as code.
function NoteText({ note }: { note: string }) {
  return (
    <>
      {note.split("`").map((part, i) => (i % 2 === 1 ? <code key={i}>{part}</code> : <Fragment key={i}>{part}</Fragment>))}
    </>
  );
}

// An added agent as the Agent list offers it: its availability and note are the list's.
function offeredAs(agent: AddedView, offered: Offered): AddedView {
  const choice = offeredChoice(offered, agent.id);
  if (choice) {
    // Here the note's way out is this very dialog.
    const note = choice.note?.replace(/: change it under More agents\.$/, ": change it with Change… below.") ?? null;
    return { ...agent, available: choice.available, note };
  }
  // Trying it still works; a stream cannot pick it.
  if (testOnly(offered)) return { ...agent, note: "Not in the Agent list while Quorvell runs its test agent." };
  return agent;
}

export function AgentsDialog({ offered, focus, actions }: AgentsDialogProps) {
  const heading = useId();
  const builtIn = (offered ?? []).filter((agent) => agent.source === "built-in");
  const manager = useAgentsManager(actions);
  const { form, registry } = manager;
  const nodeCard = builtIn.some(needsNode);

  // Escape closes the form first; the overlay closes the dialog only without one.
  useEffect(() => {
    if (!form) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.stopImmediatePropagation();
      manager.setForm(null);
    };
    document.addEventListener("keydown", onKey, true);
    return () => document.removeEventListener("keydown", onKey, true);
  }, [form, manager]);

  const add = (id: string) => void manager.run("add:" + id, () => actions.add(id));
  const remove = (id: string) => void manager.run("remove:" + id, () => actions.remove(id));

  return (
    <Overlay className="dialog agents-dialog" labelledBy={heading} onClose={actions.close}>
      <h2 id={heading}>Agents</h2>
      {form ? (
        <OwnAgentForm
          initial={form.kind === "change" ? form.agent : null}
          tryAgent={(agent) => actions.tryAgent(null, agent)}
          save={(agent) => actions.addOwn(agent)}
          onSaved={(agents) => {
            actions.changed(agents);
            void manager.reloadAdded();
            manager.setForm(null);
          }}
          onCancel={() => manager.setForm(null)}
        />
      ) : (
        <>
          <p>
            Quorvell works with any coding agent that speaks the Agent Client Protocol (ACP). Each stream picks its agent in the Agent list
            above the prompt; switching starts the new one with the stream's history.
          </p>
          <section aria-label="Your agents">
            <h3>Your agents</h3>
            <ul className="agent-list">
              {builtIn.map((agent) => (
                <li key={agent.id} className="agent-row built-in" aria-label={agent.name}>
                  <div className="agent-head">
                    <strong>{agent.name}</strong>
                    <span className="muted">built in</span>
                  </div>
                  {agent.note && !(nodeCard && needsNode(agent)) && (
                    <p className={agent.available ? "agent-note" : "agent-note warning"}>
                      <NoteText note={agent.note} />
                    </p>
                  )}
                </li>
              ))}
              {(manager.added ?? []).map((agent) => {
                const entry = registry?.agents.find((listed) => listed.id === agent.id);
                return (
                  <AddedAgentRow
                    key={agent.id}
                    agent={offeredAs(agent, offered)}
                    listed={entry ? { icon: entry.icon, version: entry.version } : null}
                    manager={manager}
                    tried={manager.tried[agent.id]}
                    onUpdate={() => add(agent.id)}
                    onRemove={() => remove(agent.id)}
                    openLink={actions.openLink}
                    restart={actions.restart}
                  />
                );
              })}
            </ul>
            {nodeCard && <NeedsCard needs="node" who={null} openLink={actions.openLink} restart={actions.restart} />}
            <button type="button" onClick={() => manager.setForm({ kind: "new" })}>
              Add your own…
            </button>
          </section>
          <RegistrySection manager={manager} focus={focus} offered={offered} onAdd={add} openLink={actions.openLink} restart={actions.restart} />
          <div className="actions">
            <button type="button" onClick={actions.close}>
              Close
            </button>
          </div>
        </>
      )}
    </Overlay>
  );
}
