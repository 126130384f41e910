// The agents manager's state while it is open: the registry list and the added
// agents as last loaded, the one action that runs, each action's error and
// each agent's trial.

import { useCallback, useEffect, useRef, useState } from "react";

import { errorText } from "../model/frame";
import type { AgentChoice } from "../model/types";
import type { AddedView, AgentsActions, RegistryView, TriedView } from "./types";

export type Form = { kind: "new" } | { kind: "change"; agent: AddedView } | null;

export interface AgentsManager {
  registry: RegistryView | null;
  registryError: string | null;
  fetching: boolean;
  added: AddedView[] | null;
  running: string | null;
  errors: Record<string, string>;
  tried: Record<string, TriedView>;
  removing: string | null;
  form: Form;
  loadRegistry(refresh: boolean): Promise<void>;
  // Runs an action under its key ("add:", "try:" or "remove:" and the id).
  run(key: string, action: () => Promise<AgentChoice[] | TriedView>): Promise<void>;
  tryAgent(id: string): Promise<void>;
  askRemoval(id: string | null): void;
  setForm(form: Form): void;
  reloadAdded(): Promise<void>;
}

export function useAgentsManager(actions: AgentsActions): AgentsManager {
  const [registry, setRegistry] = useState<RegistryView | null>(null);
  const [registryError, setRegistryError] = useState<string | null>(null);
  const [fetching, setFetching] = useState(false);
  const [added, setAdded] = useState<AddedView[] | null>(null);
  const [running, setRunning] = useState<string | null>(null);
  const [errors, setErrors] = useState<Record<string, string>>({});
  const [tried, setTried] = useState<Record<string, TriedView>>({});
  const [removing, setRemoving] = useState<string | null>(null);
  const [form, setForm] = useState<Form>(null);
  const latest = useRef(actions);
  latest.current = actions;
  const shown = useRef(false);
  shown.current = registry !== null;

  const loadRegistry = useCallback(async (refresh: boolean) => {
    setFetching(true);
    try {
      setRegistry(await latest.current.loadRegistry(refresh));
      setRegistryError(null);
    } catch (error) {
      setRegistryError(errorText(error));
    } finally {
      setFetching(false);
    }
  }, []);

  const reloadAdded = useCallback(async () => {
    try {
      setAdded(await latest.current.loadAdded());
    } catch {
      // The list shown stays; the next action loads it again.
    }
  }, []);

  useEffect(() => {
    void loadRegistry(false);
    void reloadAdded();
  }, [loadRegistry, reloadAdded]);

  const run = useCallback(
    async (key: string, action: () => Promise<AgentChoice[] | TriedView>) => {
      setRunning(key);
      setErrors(({ [key]: _dropped, ...rest }) => rest);
      try {
        const answer = await action();
        if (Array.isArray(answer)) latest.current.changed(answer);
        await reloadAdded();
        if (shown.current) await loadRegistry(false);
      } catch (error) {
        setErrors((all) => ({ ...all, [key]: errorText(error) }));
      } finally {
        setRunning(null);
      }
    },
    [loadRegistry, reloadAdded],
  );

  const tryAgent = useCallback(
    (id: string) => {
      setTried(({ [id]: _forgotten, ...rest }) => rest);
      return run("try:" + id, async () => {
        const answer = await latest.current.tryAgent(id, null);
        setTried((all) => ({ ...all, [id]: answer }));
        return answer;
      });
    },
    [run],
  );

  return {
    registry,
    registryError,
    fetching,
    added,
    running,
    errors,
    tried,
    removing,
    form,
    loadRegistry,
    run,
    tryAgent,
    askRemoval: setRemoving,
    setForm,
    reloadAdded,
  };
}
