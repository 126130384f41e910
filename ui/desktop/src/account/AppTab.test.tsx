import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { AppTab, byPlatform, checkLine, headLine, installHint, thisPlatform, type AppTabProps } from "./AppTab";
import { EditorsPanel } from "./EditorsPanel";

afterEach(cleanup);

const LINUX_UA = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15";
const files = [
  { name: "quorvell_0.2.0_amd64.deb", size: 52_428_800, platform: "Linux" },
  { name: "Quorvell-0.2.0.AppImage", size: 1_572_864, platform: "Linux" },
  { name: "Quorvell-0.2.0.msi", size: 10, platform: "Windows" },
];

describe("the Desktop app tab's texts", () => {
  it.each([
    ["0.10.0", "0.9.5", "Version 0.10.0 is on your team server; this app is 0.9.5. Get the installer for this computer and run it: your streams, settings and sign-in stay."],
    ["1.2", "1.2.0", "This app is 1.2.0, the newest version on your team server."],
    ["0.9.0", "1.0.0", "This app is 1.0.0, the newest version on your team server."],
    ["0.2.0", null, "The team server offers version 0.2.0."],
    [null, "0.1.0", null],
    [null, null, null],
  ])("offered %s, running %s", (offered, running, line) => expect(headLine(offered, running)).toBe(line));

  it.each([
    ["q.deb", true, "Install it with sudo apt install /home/bo/Downloads/q.deb, then start Quorvell again."],
    ["q.deb", false, "Install it with sudo apt install /home/bo/Downloads/q.deb, then start Quorvell again."],
    ["Q.AppImage", true, "Run /home/bo/Downloads/Q.AppImage instead of the AppImage you use now; it is ready to run."],
    // Saved unchecked, it was not made executable.
    ["Q.AppImage", false, "Run /home/bo/Downloads/Q.AppImage instead of the AppImage you use now, once you made it executable (chmod +x /home/bo/Downloads/Q.AppImage)."],
    ["Q.appimage", true, "Run /home/bo/Downloads/Q.appimage; it replaces this version. Your streams and settings stay."],
    ["Q.msi", true, "Run /home/bo/Downloads/Q.msi; it replaces this version. Your streams and settings stay."],
  ])("the install hint of %s, checked %s", (name, checked, hint) => expect(installHint(name, "/home/bo/Downloads/" + name, checked)).toBe(hint));

  it.each([
    [{ path: "p", checked: true, signedVersion: "0.2.0" }, "✓ Version 0.2.0, signed by the publisher of this app."],
    [{ path: "p", checked: true, signedVersion: null }, "✓ Signed by the publisher of this app."],
    [{ path: "p", checked: false, signedVersion: null }, "This build of Quorvell has no release key, so it did not check who made the installer."],
  ])("the check line of %o", (saved, line) => expect(checkLine(saved)).toBe(line));

  it("puts Linux and Windows first, then the others as the list names them", () => {
    const only = [
      { name: "a.pkg", size: 1, platform: "macOS" },
      { name: "b.msi", size: 1, platform: "Windows" },
      { name: "c.tgz", size: 1, platform: "FreeBSD" },
    ];
    expect(byPlatform(only).map(([platform, list]) => [platform, list.length])).toEqual([
      ["Linux", 0],
      ["Windows", 1],
      ["macOS", 1],
      ["FreeBSD", 1],
    ]);
    expect([thisPlatform(LINUX_UA), thisPlatform("Mozilla/5.0 (Windows NT 10.0; Win64; x64)")]).toEqual(["Linux", "Windows"]);
  });
});

describe("AppTab", () => {
  function open(props: Partial<AppTabProps> = {}) {
    const all: AppTabProps = {
      downloads: { version: "0.2.0", files },
      appVersion: "0.1.0",
      download: vi.fn(async (name: string) => ({ path: "/home/bo/Downloads/" + name, checked: true, signedVersion: "0.2.0" })),
      userAgent: LINUX_UA,
      ...props,
    };
    render(<AppTab {...all} />);
    return all;
  }
  const row = (name: string) => screen.getByText(name).closest("li")!;
  const button = (name: string) => row(name).querySelector("button")!;

  it("marks this computer's installers, and makes them the main action while a newer version is offered", () => {
    open();
    expect(row("quorvell_0.2.0_amd64.deb").textContent).toContain("this computer");
    expect(row("quorvell_0.2.0_amd64.deb").textContent).toContain("Linux · 50.0 MB");
    expect(row("Quorvell-0.2.0.AppImage").textContent).toContain("Linux · 1.5 MB");
    expect([button("Quorvell-0.2.0.AppImage").className, button("Quorvell-0.2.0.msi").className]).toEqual(["primary", ""]);
  });

  it("shows the Linux row first, as not on this server yet, when only Windows is offered", () => {
    open({ downloads: { version: "0.2.0", files: [files[2]!] } });
    const rows = screen.getAllByRole("listitem");
    expect([rows[0]!.textContent, rows[0]!.className]).toEqual(["Linux not on this server yet", "unavailable"]);
  });

  it("downloads one at a time, then tells how to install it and who signed it", async () => {
    let finish!: () => void;
    const download = vi.fn(
      (name: string) => new Promise<{ path: string; checked: boolean; signedVersion: string }>((resolve) => (finish = () => resolve({ path: "/d/" + name, checked: true, signedVersion: "0.2.0" }))),
    );
    open({ download });
    fireEvent.click(button("quorvell_0.2.0_amd64.deb"));
    expect([button("quorvell_0.2.0_amd64.deb").textContent, button("Quorvell-0.2.0.msi").disabled]).toEqual(["Downloading…", true]);
    await act(async () => finish());
    const text = row("quorvell_0.2.0_amd64.deb").textContent;
    expect(text).toContain("Install it with sudo apt install /d/quorvell_0.2.0_amd64.deb, then start Quorvell again.");
    expect(text).toContain("✓ Version 0.2.0, signed by the publisher of this app.");
    expect([button("quorvell_0.2.0_amd64.deb").textContent, button("Quorvell-0.2.0.msi").disabled]).toEqual(["Downloaded", false]);
  });

  it("shows a failed download once, leaves the other rows, and clears it on the next press", async () => {
    const download = vi.fn(async () => Promise.reject(new Error("Error: saving Q.msi: Permission denied")));
    open({ download });
    await act(async () => fireEvent.click(button("Quorvell-0.2.0.msi")));
    expect(screen.getAllByRole("alert").map((a) => a.textContent)).toEqual(["saving Q.msi: Permission denied"]);
    expect(button("quorvell_0.2.0_amd64.deb").textContent).toBe("Download");
    download.mockImplementationOnce(() => new Promise(() => undefined));
    fireEvent.click(button("Quorvell-0.2.0.msi"));
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("EditorsPanel", () => {
  afterEach(() => vi.unstubAllGlobals());
  const copied: string[] = [];
  const stubClipboard = () => vi.stubGlobal("navigator", { ...navigator, clipboard: { writeText: async (text: string) => void copied.push(text) } });

  it.each([
    ["VodEvirur IDEs", "~/.vodevirur/acp.json", '{\n  "agent_servers": {\n    "Quorvell · codex": {\n      "command": "/opt/q/quorvell-acp",\n      "args": [\n        "codex"\n      ]\n    }\n  }\n}'],
    ["Zed", "settings.json", '"quorvell-codex": {\n      "type": "custom",'],
    ["VS Code", "settings.json", '"acp.agents": {\n    "Quorvell · codex"'],
    ["Neovim", "init.lua", 'require("avante").setup({\n  acp_providers = {\n    ["quorvell-codex"] = { command = "/opt/q/quorvell-acp", args = { "codex" } },\n  },\n})'],
  ])("gives %s its file and snippet, and copies exactly what it shows", async (editor, file, part) => {
    stubClipboard();
    render(<EditorsPanel relay="/opt/q/quorvell-acp" />);
    fireEvent.click(screen.getByRole("button", { name: editor }));
    fireEvent.change(screen.getByRole("combobox"), { target: { value: "codex" } });
    const snippet = document.querySelector(".snippet pre")!.textContent!;
    expect([document.querySelector(".snippet code")!.textContent, snippet.includes(part)]).toEqual([file, true]);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy" })));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy path" })));
    expect(copied.slice(-2)).toEqual([snippet, "/opt/q/quorvell-acp"]);
    expect(screen.getByRole("button", { name: "Copied" })).toBeTruthy();
  });

  it("says Copied only beside the text it copied", async () => {
    stubClipboard();
    render(<EditorsPanel relay="/opt/q/quorvell-acp" />);
    const labels = () => [...document.querySelectorAll(".relay-path button, .snippet button")].map((b) => b.textContent);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy" })));
    expect(labels()).toEqual(["Copy path", "Copied"]);
    fireEvent.click(screen.getByRole("button", { name: "Zed" }));
    expect(labels()).toEqual(["Copy path", "Copy"]);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy" })));
    fireEvent.change(screen.getByRole("combobox"), { target: { value: "gemini" } });
    expect(labels()).toEqual(["Copy path", "Copy"]);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy path" })));
    expect(labels()).toEqual(["Copied", "Copy"]);
  });

  it("without a relay program shows the editors and their steps, but no snippet", () => {
    render(<EditorsPanel relay={null} />);
    expect(screen.getByRole("button", { name: "VodEvirur IDEs" }).getAttribute("aria-current")).toBe("true");
    expect(document.body.textContent).toContain("This copy of Quorvell came without quorvell-acp.");
    expect(screen.queryByRole("combobox")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Others" }));
    expect([document.querySelector(".snippet"), screen.queryByRole("button", { name: "Copy path" })]).toEqual([null, null]);
    expect(document.body.textContent).toContain("add an agent whose command is the path above");
  });
});
