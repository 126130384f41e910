// The public registry's agents: searched, filtered by tab, shown ten at a time.

import { useState } from "react";

import { REGISTRY_PAGE } from "./platform";
import { RegistryAgentRow } from "./RegistryAgentRow";
import { builtInOffered, fetchTime, inTab, listed, type Offered, origin, PAGE, REGISTRY_TABS, type RegistryTab } from "./registryList";
import type { AgentsManager } from "./useAgentsManager";

export interface RegistrySectionProps {
  manager: AgentsManager;
  focus: string | null;
  offered: Offered;
  onAdd(id: string): void;
  openLink(url: string): void;
  restart?(): void;
}

export function RegistrySection({ manager, focus, offered, onAdd, openLink, restart }: RegistrySectionProps) {
  const [search, setSearch] = useState("");
  const [tab, setTab] = useState<RegistryTab>("all");
  const [count, setCount] = useState(PAGE);
  const { registry, registryError } = manager;
  const shown = registry ? listed(registry.agents, tab, search, focus, offered) : [];
  const query = search.trim();

  return (
    <section className="registry" aria-label="More from the ACP Registry">
      <h3>More from the ACP Registry</h3>
      {registry?.problem && registry.source !== "live" && (
        <div className="card warning" role="note">
          <strong>The ACP Registry is out of reach</strong>
          <p>
            {(registry.source === "saved"
              ? "This is its list as fetched " + fetchTime(registry.fetchedMs ?? 0) + ". "
              : "This is its list as it was when this Quorvell was made. ") +
              "Agents that download need the network too when you add them; agents that run with npx or uvx download on their first start."}
          </p>
          <details>
            <summary>What went wrong</summary>
            <code>{registry.problem}</code>
          </details>
        </div>
      )}
      {registryError !== null && (
        <p className="error" role="alert">
          {registryError}
        </p>
      )}
      <input
        type="search"
        value={search}
        placeholder="Find an agent by name, maker or what it does"
        aria-label="Find an agent"
        onChange={(event) => {
          setSearch(event.target.value);
          setCount(PAGE);
        }}
      />
      <div className="tabs" role="tablist">
        {REGISTRY_TABS.map((each) => (
          <button
            key={each.tab}
            type="button"
            role="tab"
            aria-selected={tab === each.tab}
            onClick={() => {
              setTab(each.tab);
              setCount(PAGE);
            }}
          >
            {each.label}
            {registry && (
              <>
                {" "}
                <span className="count">{registry.agents.filter((agent) => inTab(agent, each.tab, offered)).length}</span>
              </>
            )}
          </button>
        ))}
      </div>
      {registry && (
        <p className="muted">
          {registry.agents.length + " agents in the "}
          <button type="button" className="link" onClick={() => openLink(REGISTRY_PAGE)}>
            ACP Registry
          </button>
          {", " + origin(registry, fetchTime) + ". "}
          <button type="button" className="link" disabled={manager.fetching} onClick={() => void manager.loadRegistry(true)}>
            {manager.fetching ? "Fetching…" : "Fetch again"}
          </button>
        </p>
      )}
      {!registry && registryError === null && <p className="muted">Looking…</p>}
      {registry && shown.length === 0 && <p className="muted">{query ? "No agent here matches “" + query + "”." : "No agents here."}</p>}
      <ul className="agent-list">
        {shown.slice(0, count).map((agent) => (
          <RegistryAgentRow
            key={agent.id}
            agent={agent}
            focused={agent.id === focus}
            running={manager.running}
            error={manager.errors["add:" + agent.id]}
            offered={builtInOffered(agent, offered)}
            copy={registry?.source === "built-in"}
            onAdd={() => onAdd(agent.id)}
            openLink={openLink}
            restart={restart}
          />
        ))}
      </ul>
      {shown.length > count && (
        <button type="button" className="link" onClick={() => setCount(count + PAGE)}>
          {"Show " + Math.min(PAGE, shown.length - count) + " more of " + shown.length}
        </button>
      )}
    </section>
  );
}
