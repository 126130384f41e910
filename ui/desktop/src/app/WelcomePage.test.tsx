import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { Backend } from "../model/app";
import { RootView } from "./RootView";
import { withoutScheme } from "./WelcomePage";

vi.mock("../stream/page/StreamPageView", () => ({ StreamPageView: () => <div data-testid="stream-page" /> }));
vi.mock("./views", () => ({ views: {} }));

const ada = { id: "u1", handle: "ada", name: "Ada", email: "ada@example.org", admin: false };

function webBackend(methods: Record<string, unknown> = {}) {
  return {
    kind: "web",
    server: "https://streams.harbour.example:8740",
    subscribe: () => () => undefined,
    listStreams: async () => [],
    listProjects: async () => [],
    currentAccount: async () => null,
    signIn: vi.fn(async () => ({ account: ada })),
    signUp: vi.fn(async () => null),
    signOut: async () => null,
    resetPassword: vi.fn(async () => null),
    ...methods,
  } as unknown as Backend;
}

const at = (address: string) => window.history.replaceState(null, "", address);
const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
const NEW = "New password (at least 8 characters)";
const AGAIN = "The same again";
const SET = () => screen.getByRole("button", { name: /Set the new password|Setting…/ });

beforeEach(() => {
  localStorage.clear();
  at("/");
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("the welcome page of a team server", () => {
  it("shows an empty welcome block, never the card, until the account check ends", async () => {
    let answer: (account: unknown) => void = () => undefined;
    const backend = webBackend({ currentAccount: () => new Promise((resolve) => (answer = resolve)) });
    const { container } = render(<RootView backend={backend} />);
    const welcome = container.querySelector(".welcome") as HTMLElement;
    expect([welcome.childElementCount, container.querySelector(".shell")]).toEqual([0, null]);
    await act(async () => answer(null));
    await screen.findByRole("heading", { name: "Your team's streams" });
  });

  it("offers the product and signing in to its own server only", async () => {
    render(<RootView backend={webBackend()} />);
    await screen.findByRole("heading", { name: "Your team's streams" });
    for (const text of [
      "streams.harbour.example:8740",
      "Self-hosted change history for teams that code with agents",
      "Every prompt, agent turn, edit and review behind a commit, kept with it for good: through amend, rebase and squash, and long after the merge. On your team's own server.",
      "Review streams in the browser",
      "Drive them from the desktop app",
      "Nothing leaves your network",
      "Sign in to review the streams you are invited to. New here? Create an account with the invitation link or team code from your admin, then get the desktop app from your account.",
    ])
      expect(screen.getByText(text)).toBeTruthy();
    expect(screen.getByRole("heading", { level: 1 }).textContent).toContain("Quorvell");
    expect(screen.queryByLabelText("Server address")).toBeNull();
  });

  it("signs in to the backend's server, or to the page's origin without one, and then shows the window", async () => {
    for (const [server, expected] of [
      ["https://streams.harbour.example:8740", "https://streams.harbour.example:8740"],
      [undefined, window.location.origin],
    ] as const) {
      const backend = webBackend({ server });
      const { container, unmount } = render(<RootView backend={backend} />);
      await screen.findByRole("heading", { name: "Your team's streams" });
      type("Email or handle", "ada");
      type("Password", "tide-gauge");
      fireEvent.click(screen.getAllByRole("button", { name: "Sign in" }).find((button) => (button as HTMLButtonElement).type === "submit")!);
      await waitFor(() => expect(container.querySelector(".shell")).not.toBeNull());
      expect(backend.signIn).toHaveBeenCalledWith(expected, "ada", "tide-gauge");
      unmount();
    }
  });

  it("welcomes an invitation into creating an account with it", async () => {
    at("/?invite=0a1b2c");
    render(<RootView backend={webBackend()} />);
    await screen.findByRole("heading", { name: "You're invited" });
    expect(screen.getByText("Create your account on your team's server, then get the desktop app from your account.")).toBeTruthy();
    expect(screen.getByText("You were invited: the invitation is filled in.")).toBeTruthy();
  });

  it("gives the reset form only when the backend can reset passwords", async () => {
    at("/?reset=feed01");
    const { unmount } = render(<RootView backend={webBackend({ resetPassword: undefined })} />);
    await screen.findByRole("heading", { name: "Your team's streams" });
    unmount();
    render(<RootView backend={webBackend()} />);
    await screen.findByRole("heading", { name: "Set a new password" });
    expect(screen.getByText("The link works once. Setting the password signs out every device of the account; sign in again on each.")).toBeTruthy();
    // The field takes the caret once the form's effect has run, which may be after its heading shows.
    await waitFor(() => expect(document.activeElement).toBe(screen.getByLabelText(NEW)));
  });

  it.each([
    { password: "", again: "", enabled: false, mismatch: false },
    { password: "short1", again: "short1", enabled: false, mismatch: false },
    { password: "long-enough", again: "", enabled: false, mismatch: true },
    { password: "long-enough", again: "long-enougH", enabled: false, mismatch: true },
    { password: "", again: "something", enabled: false, mismatch: false },
    { password: "eightchr", again: "eightchr", enabled: true, mismatch: false },
  ])("a new password $password / $again can be set: $enabled, mismatch shown: $mismatch", async ({ password, again, enabled, mismatch }) => {
    at("/?reset=feed01");
    render(<RootView backend={webBackend()} />);
    await screen.findByRole("heading", { name: "Set a new password" });
    type(NEW, password);
    type(AGAIN, again);
    expect([(SET() as HTMLButtonElement).disabled, screen.queryByText("The two do not match.") !== null]).toEqual([!enabled, mismatch]);
  });

  it("shows a failed reset's text without its Error: and keeps the form", async () => {
    at("/?reset=feed01");
    render(<RootView backend={webBackend({ resetPassword: async () => Promise.reject(new Error("Error: this link was used already")) })} />);
    await screen.findByRole("heading", { name: "Set a new password" });
    type(NEW, "long-enough");
    type(AGAIN, "long-enough");
    fireEvent.click(SET());
    expect((await screen.findByRole("alert")).textContent).toBe("this link was used already");
    expect([(SET() as HTMLButtonElement).disabled, window.location.search]).toEqual([false, "?reset=feed01"]);
  });

  it("sets the password with the link's token, then takes the query off and asks to sign in, the invitation dropped", async () => {
    at("/?reset=feed01&invite=0a1b2c#top");
    let done: () => void = () => undefined;
    const backend = webBackend({ resetPassword: vi.fn(() => new Promise<void>((resolve) => (done = resolve))) });
    render(<RootView backend={backend} />);
    await screen.findByRole("heading", { name: "Set a new password" });
    type(NEW, "long-enough");
    type(AGAIN, "long-enough");
    fireEvent.click(SET());
    await waitFor(() => expect([SET().textContent, (SET() as HTMLButtonElement).disabled]).toEqual(["Setting…", true]));
    expect(backend.resetPassword).toHaveBeenCalledWith("feed01", "long-enough");
    await act(async () => done());
    await screen.findByText("Your new password is set. Sign in with it.");
    expect([screen.getByRole("heading", { level: 2 }).textContent, window.location.search, window.location.hash]).toEqual(["Your team's streams", "", "#top"]);
    expect(screen.queryByText("You were invited: the invitation is filled in.")).toBeNull();
  });

  it("is never shown by the desktop program", async () => {
    const { container } = render(<RootView backend={webBackend({ kind: "desktop" })} />);
    await waitFor(() => expect(container.querySelector(".shell")).not.toBeNull());
    expect(container.querySelector(".welcome")).toBeNull();
  });

  it.each([
    ["https://team.example", "team.example"],
    ["http://127.0.0.1:8740/", "127.0.0.1:8740/"],
    ["team.example:8740", "team.example:8740"],
  ])("shows %s as %s", (server, shown) => expect(withoutScheme(server)).toBe(shown));
});
