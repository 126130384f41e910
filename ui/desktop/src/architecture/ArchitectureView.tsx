// The architecture view of a stream's change or of a checkout's head: the
// modules the build files declare as cards in layers with their dependencies as
// lines, the ends of the change, the findings, and a way into each module down
// to its types, their members and their code.

import { useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";

import { errorText } from "../model/frame";
import { ArchitectureMap } from "./ArchitectureMap";
import { CodePane } from "./CodePane";
import { cardCrap, crapOf, functionCraps, moduleGroups, reportsLine, scoresAt } from "./crap";
import { CrapFunctions, type CrapList } from "./CrapFunctions";
import { FindingsList } from "./FindingsList";
import { HotspotList } from "./HotspotList";
import { atEnd, DRAW_AT_MOST, hasTests, isTest, layout, neighbourhood, perRowIn, type Card, type End } from "./layout";
import { Legend } from "./Legend";
import { MainSequencePlot, sequencePoints } from "./MainSequencePlot";
import { ModuleDetails, type Declared } from "./ModuleDetails";
import { ProgressLine } from "./ProgressLine";
import { plural } from "./texts";
import type { ArchitectureLoaders, CodeView, Finding, ModuleView, View } from "./types";
import { useArchitecture } from "./useArchitecture";
import { ALL_MODULES, useCrap } from "./useCrap";

export interface ArchitectureViewProps {
  // The reading's key: a new key is a new target, read and drawn afresh.
  loadKey: string;
  loaders: ArchitectureLoaders;
  // A change has two ends to choose between; a checkout's head has one.
  ends: boolean;
  // Shown when the view has no module at all.
  emptyText: string;
  // Controls of the place that shows the view, drawn in its bar.
  tools?: ReactNode;
}

type Step = { kind: "folder"; folder: string; label: string } | { kind: "module"; id: string; label: string };

type Inside = { state: "loading" } | { state: "ready"; view: View } | { state: "failed"; error: string };

interface Opened {
  path: string;
  line: number;
  before: boolean;
}

export function ArchitectureView(props: ArchitectureViewProps) {
  const { reading, progress } = useArchitecture(props.loadKey, props.loaders);
  return (
    <div className="arch-view">
      {(!reading || reading.state === "loading") && <ProgressLine progress={progress} />}
      {reading?.state === "failed" && (
        <>
          <div className="arch-bar">{props.tools}</div>
          <p className="warning arch-failed" role="alert">
            {reading.error}
          </p>
        </>
      )}
      {reading?.state === "ready" && <Drawn key={props.loadKey} {...props} view={reading.view} code={reading.code} />}
    </div>
  );
}

function Drawn({ view, code, loaders, ends, emptyText, tools }: ArchitectureViewProps & { view: View; code: CodeView | null }) {
  const [end, setEnd] = useState<End>(ends ? "diff" : "after");
  const [tests, setTests] = useState(false);
  const [layers, setLayers] = useState(false);
  const [context, setContext] = useState(false);
  const [legend, setLegend] = useState(false);
  const [trail, setTrail] = useState<Step[]>([]);
  const [picked, setPicked] = useState<string | null>(null);
  const [members, setMembers] = useState(false);
  const [current, setCurrent] = useState<number | null>(null);
  const [opened, setOpened] = useState<Opened | null>(null);
  const [insides, setInsides] = useState<Record<string, Inside>>({});
  const [crap, setCrap] = useState(false);
  const live = useRef(true);
  const main = useRef<HTMLDivElement>(null);
  const empty = view.modules.length === 0;
  const [perRow, setPerRow] = useState(() => perRowIn(0));
  // Rows as wide as the map's box, laid out again only when a card more or fewer fits.
  useLayoutEffect(() => {
    const box = main.current;
    if (!box) return;
    const measure = () => setPerRow(perRowIn(box.clientWidth));
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(box);
    return () => observer.disconnect();
  }, [empty]);
  useEffect(
    () => () => {
      live.current = false;
    },
    [],
  );

  const inModule = [...trail].reverse().find((step) => step.kind === "module") as Extract<Step, { kind: "module" }> | undefined;
  const folderStep = trail.length > 0 && trail[trail.length - 1].kind === "folder" ? (trail[trail.length - 1] as Extract<Step, { kind: "folder" }>) : null;
  const inside = inModule ? insides[inModule.id] : undefined;
  const shownView: View | null = inModule ? (inside?.state === "ready" ? inside.view : null) : view;
  const findings: Finding[] = useMemo(() => (inModule ? (shownView?.findings ?? []) : [...view.findings, ...(code?.findings ?? [])]), [inModule, shownView, view, code]);
  const finding = current !== null ? findings[current] : undefined;

  const only = useMemo(() => {
    if (!context || !shownView) return null;
    const around = picked ? [picked] : shownView.modules.filter((module) => module.change !== "same").map((module) => module.id);
    return around.length > 0 ? neighbourhood(shownView, around) : null;
  }, [context, picked, shownView]);
  const drawing = useMemo(
    () => (shownView ? layout(shownView, inModule ? null : code, { end, tests, folder: inModule ? null : (folderStep?.folder ?? null), only, perRow }) : null),
    [shownView, inModule, code, end, tests, folderStep, only, perRow],
  );
  // The cards a finding names: its modules' own, or the grouped cards that hold them.
  const marked = useMemo(() => {
    const named = new Set(finding ? [...finding.modules, ...(finding.nodes ?? [])] : []);
    for (const id of [...named]) {
      const card = drawing?.cardOf.get(id);
      if (card) named.add(card);
    }
    return named;
  }, [finding, drawing]);
  const pickedCard = drawing?.cards.find((card) => card.id === picked) ?? null;
  const pickedModule: ModuleView | undefined = picked && !pickedCard ? shownView?.modules.find((module) => module.id === picked) : undefined;
  const testsToShow = shownView ? hasTests(shownView) : false;

  // The CRAP layer: the answer for where the view is, and the module whose functions the details list.
  const crapPlace = inModule?.id ?? ALL_MODULES;
  const pickedIsModule = !!pickedCard?.module && (!pickedCard.module.code || pickedCard.module.code.outside);
  const crapModule = pickedIsModule ? pickedCard!.module!.id : inModule && !pickedCard ? inModule.id : null;
  const craps = useCrap(loaders, crap, crapModule === null ? [crapPlace] : [crapPlace, crapModule]);
  const crapHere = crap ? craps[crapPlace] : undefined;
  const crapView = crapHere?.state === "ready" ? crapHere.view : null;
  const crapScores = crapView ? scoresAt(crapView, end === "before") : null;
  const cardScore = useMemo(
    () =>
      crapView
        ? (card: Card) => {
            const node = crapOf(crapScores, card.id);
            return node ? cardCrap(node, crapView.freeUpTo) : null;
          }
        : null,
    [crapView, crapScores],
  );
  const crapList: CrapList | null = useMemo(() => {
    if (!crap || !pickedCard?.module && !crapModule) return null;
    const read = crapModule ? craps[crapModule] : crapHere;
    if (!read || read.state === "loading") return { state: "loading" };
    // The view's own answer shows its failure above the map.
    if (read.state === "failed") return crapModule && crapModule !== crapPlace ? read : null;
    const scores = scoresAt(read.view, end === "before");
    const node = pickedIsModule || !pickedCard ? null : crapOf(scores, pickedCard.id);
    const groups = crapModule ? moduleGroups(scores, crapModule) : node ? ([[pickedCard!.id, node]] as const) : [];
    return { state: "ready", functions: functionCraps(groups, read.view.freeUpTo) };
  }, [crap, pickedCard, pickedIsModule, crapModule, crapPlace, craps, crapHere, end]);
  // The build files' dependencies of the picked module at the chosen end; a code edge declares nothing.
  const declared: Declared[] = useMemo(() => {
    if (!pickedCard?.module || pickedCard.module.code || !shownView) return [];
    const names = new Map(shownView.modules.map((module) => [module.id, module.name]));
    return shownView.edges
      .filter((edge) => edge.from === pickedCard.id && !edge.kind && atEnd(edge.change, end))
      .map((edge) => ({ id: edge.to, to: names.get(edge.to) ?? edge.to, change: edge.change, at: edge.at }));
  }, [pickedCard, shownView, end]);

  const enter = (card: Card) => {
    setPicked(null);
    setMembers(false);
    setCurrent(null);
    if (card.folder !== null) {
      setTrail((was) => [...was, { kind: "folder", folder: card.folder!, label: card.label }]);
      return;
    }
    const module = card.module!;
    if (module.code && !module.code.outside) {
      if (loaders.file) open(module);
      return;
    }
    if (!loaders.inside) return;
    setTrail((was) => [...was, { kind: "module", id: module.id, label: module.name }]);
    if (insides[module.id]?.state === "ready") return;
    setInsides((was) => ({ ...was, [module.id]: { state: "loading" } }));
    loaders.inside(module.id).then(
      (answer) => live.current && setInsides((was) => ({ ...was, [module.id]: { state: "ready", view: answer } })),
      (error: unknown) => live.current && setInsides((was) => ({ ...was, [module.id]: { state: "failed", error: errorText(error) } })),
    );
  };
  const open = (module: ModuleView) => {
    const file = module.code!.word === "file" ? module.code!.file || module.dir : module.code!.file;
    // A file that is gone after the change is read where it still is.
    const before = end === "before" || module.change === "removed";
    setOpened({ path: file, line: module.code!.line, before });
  };
  const back = () => {
    setTrail((was) => was.slice(0, -1));
    setPicked(null);
    setMembers(false);
    setCurrent(null);
  };
  const goTo = (length: number) => {
    setTrail((was) => was.slice(0, length));
    setPicked(null);
    setCurrent(null);
  };

  const toggle = (label: string, on: boolean, set: (on: boolean) => void, title?: string) => (
    <button type="button" className={on ? "chip on" : "chip"} aria-pressed={on} title={title} onClick={() => set(!on)}>
      {label}
    </button>
  );

  if (view.modules.length === 0 && trail.length === 0) {
    return (
      <>
        <div className="arch-bar">{tools}</div>
        <p className="muted arch-empty">{emptyText}</p>
      </>
    );
  }

  const s = view.summary;
  // The modules the map can show with these options: the tests only with "Tests" on.
  const modules = tests ? s.after.modules : s.after.modules - view.modules.filter((module) => isTest(module) && atEnd(module.change, "after")).length;
  const counts = ends
    ? [plural(modules, "module"), "+" + s.edgesAdded + " −" + s.edgesRemoved + " dependencies", plural(s.newFindings, "new finding")].join(" · ")
    : [plural(modules, "module"), plural(s.after.edges, "dependency", "dependencies"), plural(s.after.cycles, "cycle")].join(" · ");

  return (
    <>
      <div className="arch-bar">
        {ends && (
          <div className="arch-ends" role="group" aria-label="Which end">
            {(["before", "after", "diff"] as End[]).map((each) => (
              <button key={each} type="button" className={each === end ? "chip on" : "chip"} aria-pressed={each === end} onClick={() => setEnd(each)}>
                {each === "before" ? "Before" : each === "after" ? "After" : "Diff"}
              </button>
            ))}
          </div>
        )}
        {testsToShow && toggle("Tests", tests, setTests, "Show the tests and examples too")}
        {toggle("Layers", layers, setLayers, "Mark the layers: each module sits above what it depends on")}
        {loaders.crap && toggle("CRAP", crap, setCrap, "The worst CRAP score and the coverage of each module and function, from the coverage reports the policy names")}
        {toggle("Context", context, setContext, "Only the picked module, or what the change touches, and the modules next to it")}
        {toggle("Legend", legend, setLegend)}
        <span className="muted arch-counts">{counts}</span>
        {tools}
      </div>
      {trail.length > 0 && (
        <nav className="arch-trail" aria-label="Trail">
          <button type="button" onClick={back}>
            ← Back
          </button>
          <button type="button" className="link" onClick={() => goTo(0)}>
            All modules
          </button>
          {trail.map((step, at) => (
            <span key={at}>
              {" › "}
              {at === trail.length - 1 ? (
                <strong>{step.label}</strong>
              ) : (
                <button type="button" className="link" onClick={() => goTo(at + 1)}>
                  {step.label}
                </button>
              )}
            </span>
          ))}
        </nav>
      )}
      {legend && <Legend />}
      {crapHere?.state === "loading" && <p className="muted arch-crap-reading">Reading the coverage…</p>}
      {crapHere?.state === "failed" && (
        <p className="warning arch-crap-reading" role="alert">
          {crapHere.error}
        </p>
      )}
      {crapView && <p className="muted arch-crap-reports">{reportsLine(crapView)}</p>}
      <div className="arch-body">
        <div className="arch-main" ref={main}>
          {inside?.state === "loading" && <p className="muted">Reading the module…</p>}
          {inside?.state === "failed" && (
            <p className="warning" role="alert">
              {inside.error}
            </p>
          )}
          {drawing && drawing.tooMany > 0 && (
            <p className="muted arch-empty">{"Too many modules to draw: " + plural(drawing.tooMany, "module") + " would stay more than " + DRAW_AT_MOST + " cards even as folders of them."}</p>
          )}
          {drawing && drawing.cards.length === 0 && drawing.tooMany === 0 && (
            <p className="muted arch-empty">
              {inModule ? (end === "after" ? "Nothing of this module is there after the change: “Before” shows what it held." : end === "before" ? "Nothing of this module is there before the change: “After” shows what it holds." : "Nothing to draw inside this module.") : end === "before" ? "No module before the change." : tests ? "No module here." : "Only tests and examples here: “Tests” shows them."}
            </p>
          )}
          {drawing && drawing.grouped && <p className="muted">Too many modules to draw at once: each card is a folder of them; enter one to see its modules.</p>}
          {drawing && drawing.cards.length > 0 && (
            <ArchitectureMap drawing={drawing} picked={picked} marked={marked} layers={layers} crap={cardScore} onPick={(id) => (setPicked(id), setMembers(false))} onEnter={enter} />
          )}
          {opened && loaders.file && (
            <CodePane
              key={opened.path + (opened.before ? ":before" : ":after")}
              path={opened.path}
              line={opened.line}
              end={ends ? (opened.before ? "before" : "after") : null}
              read={() => loaders.file!(opened.path, opened.before)}
              onClose={() => setOpened(null)}
            />
          )}
        </div>
        <aside className="arch-side">
          {pickedModule && (
            <p className="warning" role="status">
              {pickedModule.name + (pickedModule.change === "removed" ? " is there only before the change: “Before” shows it." : pickedModule.change === "added" ? " is there only after the change: “After” shows it." : " is not drawn with these options.")}
            </p>
          )}
          {pickedCard && (
            <ModuleDetails
              card={pickedCard}
              members={members}
              declared={declared}
              canEnter={pickedCard.folder !== null || (!!loaders.inside && (!pickedCard.module?.code || pickedCard.module.code.outside))}
              canOpen={!!loaders.file && !!pickedCard.module?.code && !pickedCard.module.code.outside}
              onEnter={() => enter(pickedCard)}
              onMembers={() => setMembers(!members)}
              onOpen={() => open(pickedCard.module!)}
            />
          )}
          {crapList && <CrapFunctions list={crapList} />}
          <FindingsList findings={findings} current={current} onCurrent={setCurrent} />
          {!inModule && code && <HotspotList hotspots={code.hotspots ?? []} />}
          {!inModule && code && <MainSequencePlot points={sequencePoints(view.modules, code, end === "before" ? "before" : "after")} />}
        </aside>
      </div>
    </>
  );
}
