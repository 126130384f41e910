// The Languages dialog of a checkout's architecture: what is read of each
// language, the tools that make it more exact, and the language packs.

import { useCallback, useEffect, useId, useState } from "react";

import { Overlay } from "../app/Overlay";
import { errorText } from "../model/frame";

export interface ToolView {
  name: string;
  file: boolean;
  gives: string;
  how: string;
  found: boolean;
}

export interface LanguageView {
  name: string;
  modules: number;
  tools: ToolView[];
  sources: string[];
  pack: string | null;
}

export interface PackOffer {
  language: string;
  version: string;
  file: string;
  size: number;
}

export interface LanguagesDialogProps {
  workspace: string;
  languages(workspace: string): Promise<LanguageView[]>;
  languagePacks(): Promise<PackOffer[]>;
  install?(offer: PackOffer): Promise<unknown>;
  onClose(): void;
}

const plural = (count: number, one: string, more: string) => count + " " + (count === 1 ? one : more);

function toolLine(tool: ToolView): string {
  if (tool.found) return tool.name + " found: " + tool.gives + ".";
  return (
    tool.name + " " + (tool.file ? "not in the project" : "not found") + "; it gives " + tool.gives + ". " + (tool.file ? "Make it with" : "Get it with") + " " + tool.how
  );
}

function LanguageSection({
  language,
  offer,
  installing,
  error,
  onInstall,
}: {
  language: LanguageView;
  offer: PackOffer | undefined;
  installing: boolean;
  error: string | undefined;
  onInstall?(): void;
}) {
  const count = language.modules === 0 ? "none here" : plural(language.modules, "module", "modules") + " here";
  return (
    <section className="language" aria-label={language.name}>
      <h3>{language.name + " · " + count}</h3>
      <p>Modules and their dependencies, from the build files: built in.</p>
      {language.sources.length > 0 && (
        <p>{"Classes, interfaces and what uses what, from the " + language.sources.map((ext) => "." + ext).join(", ") + " files: built in."}</p>
      )}
      {language.tools.map((tool) => (
        <p key={tool.name} className={tool.found ? undefined : "muted"}>
          {toolLine(tool)}
        </p>
      ))}
      {language.sources.length === 0 &&
        (language.pack !== null ? (
          <p>{"Classes and types: language pack " + language.pack + " installed."}</p>
        ) : !offer || !onInstall ? (
          <p className="muted">Classes and types need the language's pack, which is not published yet.</p>
        ) : (
          <p>
            {"Classes and types need the language's pack. "}
            <button type="button" disabled={installing} onClick={onInstall}>
              {installing ? "Installing…" : "Install pack " + offer.version + " (" + Math.ceil(offer.size / 1024) + " KB)"}
            </button>
            {error !== undefined && <span className="error">{" " + error}</span>}
          </p>
        ))}
    </section>
  );
}

export function LanguagesDialog({ workspace, languages, languagePacks, install, onClose }: LanguagesDialogProps) {
  const heading = useId();
  const [views, setViews] = useState<LanguageView[] | null>(null);
  const [failed, setFailed] = useState<string | null>(null);
  const [offers, setOffers] = useState<PackOffer[]>([]);
  const [installing, setInstalling] = useState<string | null>(null);
  const [errors, setErrors] = useState<Record<string, string>>({});

  const load = useCallback(async () => {
    const [read, offered] = await Promise.allSettled([languages(workspace), languagePacks()]);
    if (read.status === "fulfilled") {
      setViews(read.value);
      setFailed(null);
    } else {
      setFailed(errorText(read.reason));
    }
    setOffers(offered.status === "fulfilled" ? offered.value : []);
  }, [languages, languagePacks, workspace]);

  useEffect(() => {
    void load();
    // Read once when the dialog opens, and again after an install.
  }, []);

  const run = async (offer: PackOffer) => {
    setInstalling(offer.file);
    setErrors(({ [offer.language]: _dropped, ...rest }) => rest);
    try {
      await install!(offer);
      await load();
    } catch (error) {
      setErrors((all) => ({ ...all, [offer.language]: errorText(error) }));
    } finally {
      setInstalling(null);
    }
  };

  const section = (language: LanguageView) => {
    const offer = offers.find((each) => each.language === language.name);
    return (
      <LanguageSection
        key={language.name}
        language={language}
        offer={offer}
        installing={offer !== undefined && installing === offer.file}
        error={errors[language.name]}
        onInstall={install && offer ? () => void run(offer) : undefined}
      />
    );
  };
  const here = (views ?? []).filter((language) => language.modules > 0);
  const others = (views ?? []).filter((language) => language.modules === 0);

  return (
    <Overlay className="dialog languages-dialog" labelledBy={heading} onClose={onClose}>
      <h2 id={heading}>Languages</h2>
      <p>
        The architecture reads every language's build files and sources as they come: modules, types and their dependencies need nothing
        more. The tools below make it more exact, or add coverage.
      </p>
      {views === null && failed === null && <p className="muted">Looking at this computer…</p>}
      {failed !== null && <p className="warning">{failed}</p>}
      {views !== null && here.length === 0 && <p className="muted">No language here has build files the architecture reads.</p>}
      {here.map(section)}
      {others.length > 0 && (
        <details>
          <summary>{"Other languages (" + others.length + ")"}</summary>
          {others.map(section)}
        </details>
      )}
      <div className="actions">
        <button type="button" onClick={onClose}>
          Close
        </button>
      </div>
    </Overlay>
  );
}
