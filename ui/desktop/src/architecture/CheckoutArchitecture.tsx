// The Architecture tab of an open checkout: its head as the architecture view
// draws it, with the Languages dialog beside.

import { useMemo, useState } from "react";

import type { AppModel } from "../model/app";
import { ArchitectureView } from "./ArchitectureView";
import { LanguagesDialog, type LanguageView, type PackOffer } from "./LanguagesDialog";
import type { ArchitectureLoaders } from "./types";

export function CheckoutArchitecture({ model }: { model: AppModel }) {
  const workspace = model.nav.workspace;
  if (!workspace) return null;
  // Nothing opened for one checkout stays open for the next.
  return <ArchitectureOf key={workspace} model={model} workspace={workspace} />;
}

function ArchitectureOf({ model, workspace }: { model: AppModel; workspace: string }) {
  const { backend, checkout } = model;
  const [languagesOpen, setLanguagesOpen] = useState(false);
  const status = checkout.status;
  const head = status?.workspace === workspace ? (status?.head ?? null) : undefined;
  const loaders = useMemo<ArchitectureLoaders | null>(() => {
    if (!backend.checkoutArchitecture) return null;
    return {
      view: () => backend.checkoutArchitecture!(workspace),
      code: backend.checkoutArchitectureCode && (() => backend.checkoutArchitectureCode!(workspace)),
      inside: backend.checkoutArchitectureInside && ((module: string) => backend.checkoutArchitectureInside!(workspace, module)),
      file: backend.checkoutArchitectureFile && ((path: string) => backend.checkoutArchitectureFile!(workspace, path)),
      crap: backend.checkoutArchitectureCrap && ((module?: string) => backend.checkoutArchitectureCrap!(workspace, module)),
      progress: backend.architectureProgress && (() => backend.architectureProgress!()),
    };
  }, [backend, workspace]);
  if (!loaders) return null;
  if (head === undefined) return <div className="arch-page loading">Reading the checkout…</div>;

  const tools = backend.languages && (
    <button type="button" onClick={() => setLanguagesOpen(true)}>
      Languages…
    </button>
  );
  return (
    <div className="arch-page">
      <ArchitectureView
        loadKey={workspace + ":architecture:head:" + (head ?? "none")}
        loaders={loaders}
        ends={false}
        emptyText={head === null ? "This repository has no commits yet: there is nothing to draw." : "No build file here declares a module, and no folder reads as one."}
        tools={tools}
      />
      {languagesOpen && backend.languages && (
        <LanguagesDialog
          workspace={workspace}
          languages={(folder) => backend.languages!(folder) as Promise<LanguageView[]>}
          languagePacks={() => (backend.languagePacks ? (backend.languagePacks() as Promise<PackOffer[]>) : Promise.resolve([]))}
          install={backend.installLanguagePack && ((offer) => backend.installLanguagePack!(offer))}
          onClose={() => setLanguagesOpen(false)}
        />
      )}
    </div>
  );
}
