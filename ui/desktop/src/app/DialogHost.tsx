// The stream dialogs over everything else, each while the model's dialog state
// names what it is about and the backend has what it calls.

import { AccountDialog } from "../account/AccountDialog";
import { AgentsDialog } from "../agents/AgentsDialog";
import type { AddedView, OwnAgent, RegistryView, TriedView } from "../agents/types";
import type { AppModel } from "../model/app";
import type { AgentChoice, GotProject, ProjectSource, RemovalView, StreamSummary } from "../model/types";
import { stateNow } from "../model/useNav";
import { LandingDialog } from "../review/LandingDialog";
import type { LandingActions } from "../review/useLanding";
import type { LandOutcome, LandPlan } from "../review/landing";
import { asStatus } from "../review/status";
import { DetourLineDialog } from "../stream/dialogs/DetourLineDialog";
import { FoldDialog } from "../stream/dialogs/FoldDialog";
import { GetProjectDialog } from "../stream/dialogs/GetProjectDialog";
import { MoveStreamDialog } from "../stream/dialogs/MoveStreamDialog";
import { NextStepDialog } from "../stream/dialogs/NextStepDialog";
import { RedoDialog } from "../stream/dialogs/RedoDialog";
import { RemoveStreamDialog } from "../stream/dialogs/RemoveStreamDialog";
import { ReviewersDialog } from "../stream/dialogs/ReviewersDialog";
import { PermissionDialog } from "../stream/page/PermissionDialog";
import { detoursOf, foldableTurns } from "../stream/turns";
import { NewStreamDialog } from "./NewStreamDialog";

export function DialogHost({ model }: { model: AppModel }) {
  const { dialogs, backend, nav, permissions, newStream } = model;
  const titleOf = (id: string) => nav.streams.find((s) => s.id === id)?.title ?? "";
  const current = model.stream.current;
  const source = model.stream.source as ProjectSource | null;
  const pending = permissions.pending;
  const { getProject, useCheckout: adoptCheckout, setProjectsDir, streamRemoval, removeStream, startProject } = backend;
  const pickFolder = backend.pickFolder ? () => backend.pickFolder!() : undefined;

  return (
    <>
      {dialogs.getting && current && source && getProject && (
        <GetProjectDialog
          key={current.id}
          title={current.title}
          author={model.account.remoteById.get(current.id)?.ownerHandle ?? null}
          source={source}
          log={dialogs.checkoutLog}
          getProject={async (url, dest, submodules, checkoutBranch) => {
            const got = (await getProject(current.id, url, dest, submodules, checkoutBranch)) as GotProject;
            await nav.refreshStreams();
            return got;
          }}
          adoptFolder={
            adoptCheckout
              ? async (folder) => {
                  const root = (await adoptCheckout(current.id, folder)) as string;
                  await nav.refreshStreams();
                  return root;
                }
              : undefined
          }
          pickFolder={pickFolder}
          setProjectsDir={setProjectsDir ? (dir) => void setProjectsDir(dir).catch(() => undefined) : undefined}
          onClose={dialogs.closeGetProject}
        />
      )}
      {dialogs.removing && streamRemoval && removeStream && (
        <RemoveStreamDialog
          key={dialogs.removing}
          stream={dialogs.removing}
          title={titleOf(dialogs.removing)}
          branch={nav.streams.find((s) => s.id === dialogs.removing)?.branch ?? null}
          folder={nav.streams.find((s) => s.id === dialogs.removing)?.repo ?? null}
          agentWorking={model.activity.busy[dialogs.removing] ?? false}
          streamRemoval={(stream) => streamRemoval(stream) as Promise<RemovalView>}
          remove={async (stream) => {
            await removeStream(stream);
            if (nav.selected === stream) await nav.leaveStream(stream);
            await nav.refreshStreams();
            model.account.refreshRemote();
          }}
          onClose={() => dialogs.setRemoving(null)}
        />
      )}
      <Landing model={model} />
      {dialogs.reviewing && model.account.account && backend.setReviewers && (
        <ReviewersDialog
          key={dialogs.reviewing.stream}
          title={titleOf(dialogs.reviewing.stream)}
          me={model.account.account.id}
          record={model.account.remoteById.get(dialogs.reviewing.stream) ?? null}
          suggested={model.account.recentPeople}
          findings={dialogs.reviewing.findings}
          findPeople={backend.findPeople}
          findGroups={backend.findGroups}
          save={(invite, uninvite) =>
            model.errors.guard(async () => {
              await backend.setReviewers!(dialogs.reviewing!.stream, invite, uninvite);
              model.account.refreshRemote();
            })
          }
          refresh={model.account.refreshRemote}
          onClose={dialogs.closeReviewers}
        />
      )}
      {dialogs.accountOpen && <AccountDialog model={model} first={dialogs.accountTab} />}
      {current && <DetourDialogs model={model} stream={current.id} />}
      <NextStep model={model} />
      {dialogs.where && startProject && (
        <MoveStreamDialog
          key={dialogs.where.stream + dialogs.where.mode}
          mode={dialogs.where.mode}
          openCheckout={nav.workspace}
          pickFolder={pickFolder}
          move={async (path) => {
            const moved = await model.start.moveStreamTo(dialogs.where!.stream, path);
            if (moved) dialogs.setWhere(null);
            return moved;
          }}
          onClose={() => dialogs.setWhere(null)}
        />
      )}
      {newStream.open && <NewStreamDialog model={model} />}
      <AgentsManager model={model} />
      {pending && !pending.plan && <PermissionDialog request={pending} onAnswer={(option) => void permissions.answer(pending.id, option)} />}
    </>
  );
}

// The fold, redo and line dialogs of the selected stream's turns and detours.
function DetourDialogs({ model, stream }: { model: AppModel; stream: string }) {
  const { dialogs, backend, content, errors, actions } = model;
  const { foldTurns, relabelDetour, redoDetour } = backend;
  const reload = () => content.reloadEvents(stream);
  const detourOf = (id: string | null) => (id === null ? undefined : detoursOf(content.events).find((detour) => detour.id === id));
  const relabelled = detourOf(dialogs.relabelOf);
  const redone = detourOf(dialogs.redoOf);
  const offered = dialogs.foldFrom !== null ? foldableTurns(content.events, dialogs.foldFrom) : null;

  return (
    <>
      {offered && foldTurns && (
        <FoldDialog
          key={dialogs.foldFrom}
          turns={offered.turns}
          tail={offered.tail}
          canRedo={!!redoDetour}
          fold={(turns, redo) =>
            errors.guard(async () => {
              const detour = (await foldTurns(stream, turns, null)) as string;
              if (redo && redoDetour) await actions.redoDetour(stream, detour, redo.pitfalls);
              await reload();
            })
          }
          onClose={() => dialogs.setFoldFrom(null)}
        />
      )}
      {relabelled && relabelDetour && (
        <DetourLineDialog
          key={relabelled.id}
          lesson={relabelled.lesson}
          save={(lesson) =>
            errors.guard(async () => {
              await relabelDetour(stream, relabelled.id, lesson);
              await reload();
            })
          }
          onClose={() => dialogs.setRelabelOf(null)}
        />
      )}
      {redone && redoDetour && (
        <RedoDialog
          key={redone.id}
          count={redone.turns.length}
          lesson={redone.lesson}
          redo={(pitfalls) => errors.guard(() => actions.redoDetour(stream, redone.id, pitfalls))}
          onClose={() => dialogs.setRedoOf(null)}
        />
      )}
    </>
  );
}

// The landing dialog wired to the landing commands the program serves; each
// action reloads what it changed.
function Landing({ model }: { model: AppModel }) {
  const { dialogs, backend, nav, checkout, content, errors, actions } = model;
  const stream = dialogs.landing;
  const { landPlan, landStream, rebaseStream, landWhenReady, startLanding, gitAction, resolveConflicts } = backend;
  if (!stream || !landPlan) return null;
  const summary = nav.streams.find((s) => s.id === stream);
  const workspace = nav.workspace;
  const reload = () => content.reloadEvents(stream);
  const wired: LandingActions = {
    plan: () => landPlan(stream) as Promise<LandPlan>,
    land: landStream
      ? async (switchAfter) => {
          const outcome = (await landStream(stream, switchAfter)) as LandOutcome;
          await nav.refreshStreams();
          checkout.refresh();
          await reload();
          return outcome;
        }
      : undefined,
    rebase: rebaseStream
      ? async () => {
          const files = (await rebaseStream(stream)) as string[];
          checkout.refresh();
          await reload();
          return files;
        }
      : undefined,
    handOver: landWhenReady
      ? async (on, switchAfter) => {
          await landWhenReady(stream, on, switchAfter);
          await reload();
          await nav.refreshStreams();
        }
      : undefined,
    startLanding: startLanding
      ? async () => {
          await startLanding(stream);
          await reload();
        }
      : undefined,
    switchBranch:
      workspace && gitAction
        ? async (branch) => {
            await gitAction(workspace, "switch", branch, null);
            checkout.refresh();
          }
        : undefined,
    resolveConflicts: resolveConflicts
      ? (files) =>
          void errors.guard(async () => {
            nav.showStream(stream);
            await resolveConflicts(stream, files);
            await reload();
          })
      : undefined,
    ask: backend.promptAgent ? (prompt) => void actions.ask(prompt, []) : undefined,
  };
  return (
    <LandingDialog
      key={stream}
      title={summary?.title ?? ""}
      status={content.stream === stream ? asStatus(content.review) : null}
      landed={summary?.landed ?? false}
      checkout={workspace && (summary?.repo === workspace || summary?.checkout === workspace) ? (nav.wsState?.digest ?? null) : null}
      actions={wired}
      onClose={dialogs.closeLanding}
    />
  );
}

// The next-step dialog of an own stream; the new step is shown once it started.
function NextStep({ model }: { model: AppModel }) {
  const { dialogs, backend, nav, sessions, errors } = model;
  const stream = dialogs.nextStepOf;
  const nextStep = backend.nextStep;
  if (!stream || !nextStep) return null;
  const summary = nav.streams.find((s) => s.id === stream);
  const session = sessions.sessions[stream];
  return (
    <NextStepDialog
      key={stream}
      branch={summary?.branch ?? ""}
      title={summary?.title ?? ""}
      agents={session?.agents ?? []}
      current={session?.agentId || "claude"}
      start={(title, fromBefore, agent) =>
        errors.guard(async () => {
          const made = (await nextStep(stream, title, fromBefore, agent)) as StreamSummary;
          // The checkout follows the new step now. Its state is taken at once, so
          // the watcher's later word of that change moves no stream picked since.
          const state = await stateNow(backend, nav.workspace);
          await nav.refreshStreams();
          if (state) nav.adoptWorkspace(state, false);
          nav.openStream(made.id);
        })
      }
      onClose={dialogs.closeNextStep}
    />
  );
}

// The agents manager, while the dialog state names it and the backend has every call it makes.
function AgentsManager({ model }: { model: AppModel }) {
  const { dialogs, backend, sessions } = model;
  const { agentRegistry, addedAgents, addAgent, addOwnAgent, removeAgent, tryAgent, openUrl, restart } = backend;
  if (!dialogs.agents || !agentRegistry || !addedAgents || !addAgent || !addOwnAgent || !removeAgent || !tryAgent) return null;
  const first = Object.values(sessions.sessions)[0];
  return (
    <AgentsDialog
      offered={first?.agents ?? null}
      focus={dialogs.agents.focus}
      actions={{
        loadRegistry: (refresh) => agentRegistry(refresh) as Promise<RegistryView>,
        loadAdded: () => addedAgents() as Promise<AddedView[]>,
        add: (id) => addAgent(id) as Promise<AgentChoice[]>,
        addOwn: (agent: OwnAgent) => addOwnAgent(agent) as Promise<AgentChoice[]>,
        remove: (id) => removeAgent(id) as Promise<AgentChoice[]>,
        tryAgent: (id, agent) => tryAgent(id, agent) as Promise<TriedView>,
        changed: (agents) => sessions.setAgents(agents),
        openLink: (url) => void Promise.resolve(openUrl?.(url)).catch(() => undefined),
        restart: restart ? () => void Promise.resolve(restart()).catch(() => undefined) : undefined,
        close: dialogs.closeAgents,
      }}
    />
  );
}
