import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { AgentSignInCard } from "./AgentSignInCard";

afterEach(cleanup);

describe("AgentSignInCard", () => {
  it.each([
    ["codex", null, "Codex", "Quorvell talks to Codex through the Codex CLI, which keeps a sign-in of its own, apart from the Codex desktop app. Sign in once with your Codex account, or set OPENAI_API_KEY for your user and restart Quorvell."],
    ["gemini", "Ignored", "Gemini", "GEMINI_API_KEY"],
    ["own-local", "Local model", "Local model", "Local model keeps a sign-in of its own. When it offers one that runs in a terminal, Sign in opens it there;"],
    ["own-unnamed", null, "own-unnamed", "own-unnamed keeps a sign-in of its own."],
  ])("tells how %s signs in", (agent, name, shown, text) => {
    render(<AgentSignInCard agent={agent} name={name} error="Authentication required" />);
    expect(screen.getByText(shown + " is not signed in on this computer")).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toContain(text);
    expect(screen.getByRole("alert").textContent).toContain(
      "Still not working? Ask " + shown + " for help in its own terminal, such as “Help me get your ACP adapter running for Quorvell”.",
    );
    expect(screen.queryByRole("button")).toBeNull();
  });

  it.each([
    ["the agent needs you to sign in: ChatGPT (Use your ChatGPT login)", "Codex asks you to sign in: ChatGPT (Use your ChatGPT login)"],
    ["Authentication required", null],
  ])("names the ways to sign in the agent offered in %j", (error, ways) => {
    render(<AgentSignInCard agent="codex" name={null} error={error} />);
    expect(document.querySelector(".sign-in-ways")?.textContent ?? null).toBe(ways);
  });

  it("shows why the terminal did not open, without the leading Error", async () => {
    const open = vi.fn(async () => {
      throw new Error("Error: no terminal could be opened (xterm: not found); run `claude /login` in one");
    });
    render(<AgentSignInCard agent="claude" name="Claude" error="Please run /login" open={open} />);
    fireEvent.click(screen.getByRole("button", { name: "Sign in to Claude…" }));
    await waitFor(() => expect(screen.getByText("no terminal could be opened (xterm: not found); run `claude /login` in one")).toBeTruthy());
    expect(screen.getByText("What Claude said")).toBeTruthy();
  });
});
