import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";

import type { Account, SyncStatus } from "../model/types";
import { makeModel } from "../stream/page/testModel";
import { StatusFooter } from "./StatusFooter";

afterEach(cleanup);

const ada = { id: "a1", handle: "ada", name: "Ada Lovelace", email: "ada@example.test" } as unknown as Account;
const SERVER = "http://127.0.0.1:4100";

describe("the status footer without the account dialog", () => {
  it.each<[string, SyncStatus, string | null]>([
    ["online", { state: "online", server: SERVER, streams: 2 }, "Syncing 2 streams with " + SERVER],
    [
      "offline",
      { state: "offline", server: SERVER, error: "cannot reach the team server: Couldn't connect to server" },
      "Cannot reach " + SERVER + ": cannot reach the team server: Couldn't connect to server",
    ],
    // These ask for a click that has nowhere to go.
    ["signed out", { state: "signedOut", server: SERVER, error: "token revoked" }, null],
    ["local", { state: "local" }, null],
  ])("titles the status %s with what it tells only", (_, sync, title) => {
    const { container } = render(<StatusFooter model={makeModel({ account: { sync, account: ada } })} />);
    const status = container.querySelector("footer .status-button") as HTMLElement;
    expect([status.tagName, status.getAttribute("title")]).toEqual(["SPAN", title]);
  });
});
