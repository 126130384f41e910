// Running an agent through this app's relay program from another editor, with the
// settings to paste for the common ones.

import { useState } from "react";

export const AGENTS = ["claude", "codex", "gemini"] as const;

interface Editor {
  name: string;
  steps: string[];
  file: string | null;
  snippet: ((path: string, agent: string) => string) | null;
}

const json = (value: unknown) => JSON.stringify(value, null, 2);

export const EDITORS: Editor[] = [
  {
    name: "VodEvirur IDEs",
    steps: [
      "IntelliJ IDEA, PyCharm, WebStorm, CLion and the others: open the AI Chat tool window, then its menu, then Add Custom Agent.",
      "It opens acp.json: add the agent under agent_servers, as below.",
    ],
    file: "~/.vodevirur/acp.json",
    snippet: (path, agent) => json({ agent_servers: { ["Quorvell · " + agent]: { command: path, args: [agent] } } }),
  },
  {
    name: "Zed",
    steps: ["Agent settings, External Agents, Add Agent, Add Custom Agent; or add it to settings.json as below."],
    file: "settings.json",
    snippet: (path, agent) => json({ agent_servers: { ["quorvell-" + agent]: { type: "custom", command: path, args: [agent] } } }),
  },
  {
    name: "VS Code",
    steps: [
      "Install the ACP Client extension, then add the agent to your settings.json as below. The list replaces the extension's own, so copy in any of those you want to keep.",
    ],
    file: "settings.json",
    snippet: (path, agent) => json({ "acp.agents": { ["Quorvell · " + agent]: { command: path, args: [agent] } } }),
  },
  {
    name: "Neovim",
    steps: ["With avante.nvim, add it to acp_providers, then pick it with :AvanteSwitchProvider."],
    file: "init.lua",
    snippet: (path, agent) =>
      [
        'require("avante").setup({',
        "  acp_providers = {",
        `    ["quorvell-${agent}"] = { command = ${JSON.stringify(path)}, args = { "${agent}" } },`,
        "  },",
        "})",
      ].join("\n"),
  },
  {
    name: "Others",
    steps: [
      "Xcode (Settings, Intelligence, Agents, Add an Agent), Qt Creator (Preferences, AI, ACP Servers), Emacs with agent-shell, Sublime Text and others: add an agent whose command is the path above, with the agent's name as its argument.",
    ],
    file: null,
    snippet: null,
  },
];

// Sets the words of the relay and the agents inside a text as code.
function withCode(text: string) {
  return text.split(/(quorvell-acp|claude|codex|gemini|--)/).map((part, at) => (at % 2 === 1 ? <code key={at}>{part}</code> : part));
}

async function copy(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

export function EditorsPanel({ relay }: { relay: string | null }) {
  const [editor, setEditor] = useState(EDITORS[0]!.name);
  const [agent, setAgent] = useState<string>(AGENTS[0]);
  // The text last copied: a button says "Copied" only while it shows that text.
  const [copied, setCopied] = useState<string | null>(null);
  const chosen = EDITORS.find((e) => e.name === editor) ?? EDITORS[0]!;
  const snippet = relay !== null && chosen.snippet ? chosen.snippet(relay, agent) : null;
  const copyText = (text: string) =>
    void copy(text).then((done) => {
      if (done) setCopied(text);
    });

  return (
    <div className="editors">
      <p>
        {withCode(
          "Keep your editor. Most editors can run a coding agent through the Agent Client Protocol (ACP): give them quorvell-acp as that agent, and it starts the real one and passes everything through, while Quorvell records the work. Each prompt lands in the stream of the branch the editor's project has checked out, and the agent gets Quorvell's tools there too.",
        )}
      </p>
      {relay !== null ? (
        <p className="relay-path">
          <code>{relay}</code>{" "}
          <button type="button" onClick={() => copyText(relay)}>
            {copied === relay ? "Copied" : "Copy path"}
          </button>
        </p>
      ) : (
        <p className="notice">
          {withCode("This copy of Quorvell came without quorvell-acp. The installers from your team server's page and the download page include it.")}
        </p>
      )}
      <div className="tabs" role="group" aria-label="Editor">
        {EDITORS.map((e) => (
          <button key={e.name} type="button" aria-current={e.name === chosen.name} onClick={() => setEditor(e.name)}>
            {e.name}
          </button>
        ))}
      </div>
      {chosen.steps.map((step) => (
        <p key={step}>{step}</p>
      ))}
      {/* The agent only changes the settings to paste, which need the relay's path. */}
      {snippet !== null && (
        <label className="agent-choice">
          Agent{" "}
          <select value={agent} onChange={(event) => setAgent(event.target.value)}>
            {AGENTS.map((a) => (
              <option key={a} value={a}>
                {a}
              </option>
            ))}
          </select>
        </label>
      )}
      {snippet !== null && (
        <div className="snippet">
          <span>
            <code>{chosen.file}</code>{" "}
            <button type="button" onClick={() => copyText(snippet)}>
              {copied === snippet ? "Copied" : "Copy"}
            </button>
          </span>
          <pre>{snippet}</pre>
        </div>
      )}
      <p>
        {withCode(
          "The argument names the agent: claude, codex, gemini, or one you added under More agents. For any other ACP agent, give -- followed by its command. Keep this app running: when it is not, quorvell-acp keeps what happened, and the app adds it when it starts.",
        )}
      </p>
    </div>
  );
}
