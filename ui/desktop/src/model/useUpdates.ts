// The application's version, the relay program's path, and the newer versions
// the frame offers.

import { useEffect, useMemo, useState } from "react";

import type { AccountState, Backend, Updates } from "./app";
import { updateOffers } from "./frame";
import { keepIfEqual } from "./pacing";
import { everyWhileShown } from "./shown";
import { useLatest } from "./syncedState";

export const DOWNLOADS_EVERY_MS = 3_600_000;
export const RELEASE_EVERY_MS = 86_400_000;

export interface UpdatesDeps {
  backend: Backend;
  account: Pick<AccountState, "account">;
}

const NO_DOWNLOADS: Updates["downloads"] = { version: null, files: [] };

const textOr = (value: unknown, fallback: null): string | null => (typeof value === "string" ? value : fallback);

// The release check answers a version, or a record that carries one.
const releaseVersion = (reply: unknown): string | null =>
  typeof reply === "string" ? reply : textOr((reply as { version?: unknown } | null)?.version, null);

// Reads at once and then every `every` ms while `on` and the window is shown;
// failures keep the last value. The update server sends nothing when a release
// comes out, so asking is the only way to learn of one.
function usePolled<T>(on: boolean, every: number, read: (() => Promise<T>) | null, take: (value: T) => void, off: () => void) {
  const latest = useLatest({ read, take, off });
  const canRead = read !== null;
  useEffect(() => {
    if (!on || !canRead) {
      latest.current.off();
      return;
    }
    let live = true;
    const once = () =>
      latest.current.read?.().then(
        (value) => live && latest.current.take(value),
        () => undefined,
      );
    void once();
    const stop = everyWhileShown(() => void once(), every);
    return () => {
      live = false;
      stop();
    };
  }, [on, every, canRead, latest]);
}

export function useUpdates({ backend, account }: UpdatesDeps): Updates {
  const [appVersion, setAppVersion] = useState<string | null>(null);
  const [relay, setRelay] = useState<string | null | undefined>(undefined);
  const [updatedBy, setUpdatedBy] = useState<{ known: boolean; by: string | null }>({ known: false, by: null });
  const [downloads, setDownloads] = useState(NO_DOWNLOADS);
  const [latestRelease, setLatestRelease] = useState<string | null>(null);

  useEffect(() => {
    const ask = <T,>(call: (() => Promise<T>) | undefined, take: (value: T | null) => void) => {
      if (!call) take(null);
      else call().then(take, () => take(null));
    };
    ask(backend.appVersion, (v) => setAppVersion(textOr(v, null)));
    ask(backend.relayPath, (p) => setRelay(textOr(p, null)));
    ask(backend.updatedBy, (by) => setUpdatedBy({ known: true, by: textOr(by, null) }));
  }, [backend]);

  const signedIn = account.account !== null;
  usePolled(
    signedIn,
    DOWNLOADS_EVERY_MS,
    backend.downloads ? () => backend.downloads!() : null,
    (next) => setDownloads((old) => keepIfEqual(old, next ?? NO_DOWNLOADS)),
    () => setDownloads(NO_DOWNLOADS),
  );
  usePolled(
    !signedIn && updatedBy.known && updatedBy.by === null,
    RELEASE_EVERY_MS,
    backend.latestRelease ? () => backend.latestRelease!() : null,
    (reply) => setLatestRelease(releaseVersion(reply)),
    () => setLatestRelease(null),
  );

  const isAdmin = (account.account as { admin?: unknown } | null)?.admin === true;
  return useMemo(() => {
    const offers = updateOffers({ appVersion, updatedBy: updatedBy.by, signedIn, isAdmin, downloads, latestRelease });
    return { downloads, appVersion, relay, ...offers };
  }, [downloads, appVersion, relay, updatedBy.by, signedIn, isAdmin, latestRelease]);
}
