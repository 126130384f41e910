// The agent's permission question, when it carries no plan: one button per option.

import { useEffect, useId, useRef } from "react";
import type { PermissionOption, PermissionRequest } from "../../model/types";

const allows = (option: PermissionOption) => option.kind.startsWith("allow");

// The options that let the agent go on come first; each group keeps its order.
export function orderedOptions(options: readonly PermissionOption[]): PermissionOption[] {
  return [...options.filter(allows), ...options.filter((option) => !allows(option))];
}

// What a tool call of each kind does, as the card says it; "other" and kinds
// of the agent's own only tell that a tool is used.
const ASKS: Partial<Record<string, string>> = {
  read: "to read a file",
  edit: "to edit a file",
  delete: "to delete a file",
  move: "to move a file",
  search: "to search",
  execute: "to run a command",
  think: "to think it through",
  fetch: "to fetch from the web",
  switch_mode: "to switch mode",
};

const askedText = (kind: string | null): string =>
  "The agent asks for permission " + ((kind !== null && Object.hasOwn(ASKS, kind) && ASKS[kind]) || "to use a tool");

// A title that is a tool's own name (report_check, mcp__quorvell__report_check)
// in words: "Report check", "Report check (quorvell)". Other titles stay as the agent wrote them.
function titleInWords(title: string): string {
  const mcp = /^mcp__(\w+?)__(\w+)$/.exec(title);
  const name = mcp ? mcp[2] : title;
  if (!mcp && !/^[a-z][a-z0-9]*(_[a-z0-9]+)+$/i.test(name)) return title;
  const words = name.replace(/_+/g, " ").trim();
  return words.charAt(0).toUpperCase() + words.slice(1) + (mcp ? " (" + mcp[1] + ")" : "");
}

export interface PermissionDialogProps {
  request: PermissionRequest;
  onAnswer(option: string | null): void;
}

export function PermissionDialog({ request, onAnswer }: PermissionDialogProps) {
  const headingId = useId();
  const dialog = useRef<HTMLDivElement>(null);
  const focusedBefore = useRef<Element | null>(document.activeElement);
  // One answer per request, however fast the keys come.
  const answered = useRef<string | null>(null);
  const latest = useRef({ request, onAnswer });
  latest.current = { request, onAnswer };
  const reply = useRef((option: string | null) => {
    const { request, onAnswer } = latest.current;
    if (answered.current === request.id) return;
    answered.current = request.id;
    onAnswer(option);
  }).current;

  useEffect(() => {
    dialog.current?.querySelector<HTMLButtonElement>("button")?.focus();
  }, [request.id]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      reply(null);
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [reply]);

  useEffect(
    () => () => {
      const before = focusedBefore.current;
      const active = document.activeElement;
      if (before instanceof HTMLElement && before.isConnected && (!active || active === document.body)) before.focus();
    },
    [],
  );

  const options = orderedOptions(request.options);
  return (
    <div className="overlay permission-overlay">
      <div ref={dialog} className="dialog permission" role="alertdialog" aria-modal="true" aria-labelledby={headingId}>
        <p className="muted">{askedText(request.toolKind)}</p>
        <h2 id={headingId}>{titleInWords(request.title)}</h2>
        <div className="dialog-actions">
          {options.map((option) => (
            <button key={option.optionId} type="button" className={allows(option) ? "primary" : undefined} onClick={() => reply(option.optionId)}>
              {option.name}
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}
