// One file's text as the reading has it, its lines coloured through the diff's
// highlighter, which escapes the text; until that is loaded, the lines are plain text.

import { useEffect, useRef, useState } from "react";

import { languageFor } from "../diff/colour";
import { errorText } from "../model/frame";

type Highlight = (text: string, language: string) => string;

export interface CodePaneProps {
  path: string;
  line: number;
  // Which end of the change the text is read at, or null for a checkout's head.
  end: "before" | "after" | null;
  read(): Promise<string | null>;
  onClose(): void;
}

export function CodePane({ path, line, end, read, onClose }: CodePaneProps) {
  const [text, setText] = useState<string | null | undefined>(undefined);
  const [failed, setFailed] = useState<string | null>(null);
  const [highlight, setHighlight] = useState<Highlight | null>(null);
  const at = useRef<HTMLOListElement>(null);
  const language = languageFor(path);

  useEffect(() => {
    let live = true;
    read().then(
      (answer) => live && setText(answer),
      (error: unknown) => live && setFailed(errorText(error)),
    );
    return () => {
      live = false;
    };
    // One pane reads one file.
  }, []);
  useEffect(() => {
    if (!language) return;
    let live = true;
    void import("../diff/highlighter").then((module) => live && setHighlight(() => module.highlightLine));
    return () => {
      live = false;
    };
  }, [language]);
  useEffect(() => {
    if (typeof text === "string") at.current?.children[line - 1]?.scrollIntoView?.({ block: "center" });
  }, [text, line]);

  return (
    <section className="arch-code" aria-label={"Code of " + path}>
      <header>
        <code>{path}</code>
        {end && <span className="muted">{end === "before" ? "before the change" : "after the change"}</span>}
        <button type="button" className="icon" aria-label="Close the code" onClick={onClose}>
          ×
        </button>
      </header>
      {text === undefined && failed === null && <p className="muted">Loading…</p>}
      {failed !== null && <p className="warning">{failed}</p>}
      {text === null && <p className="muted">{end === "after" ? "The file is not there after the change." : end === "before" ? "The file is not there before the change." : "The file is not there at the head."}</p>}
      {typeof text === "string" && (
        <ol className="arch-lines" ref={at}>
          {text.split("\n").map((row, index) =>
            highlight && language ? (
              <li key={index} className={index + 1 === line ? "at" : undefined} dangerouslySetInnerHTML={{ __html: highlight(row, language) }} />
            ) : (
              <li key={index} className={index + 1 === line ? "at" : undefined}>
                {row}
              </li>
            ),
          )}
        </ol>
      )}
    </section>
  );
}
