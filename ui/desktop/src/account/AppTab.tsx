// The installers the team server offers, and saving one for this computer.

import { useState } from "react";

import { errorText, isNewer } from "../model/frame";

export interface InstallerFile {
  name: string;
  size: number;
  platform: string;
}

export interface DownloadsList {
  version: string | null;
  files: InstallerFile[];
}

export interface SavedInstaller {
  path: string;
  checked: boolean;
  signedVersion: string | null;
}

export function headLine(offered: string | null, running: string | null): string | null {
  if (isNewer(offered, running))
    return `Version ${offered} is on your team server; this app is ${running}. Get the installer for this computer and run it: your streams, settings and sign-in stay.`;
  if (offered && running) return `This app is ${running}, the newest version on your team server.`;
  if (offered) return `The team server offers version ${offered}.`;
  return null;
}

// Only a checked AppImage is saved executable, so only that one is said to be ready to run.
export function installHint(name: string, path: string, checked: boolean): string {
  if (name.endsWith(".deb")) return `Install it with sudo apt install ${path}, then start Quorvell again.`;
  if (name.endsWith(".AppImage") && checked) return `Run ${path} instead of the AppImage you use now; it is ready to run.`;
  if (name.endsWith(".AppImage")) return `Run ${path} instead of the AppImage you use now, once you made it executable (chmod +x ${path}).`;
  return `Run ${path}; it replaces this version. Your streams and settings stay.`;
}

export function checkLine(saved: SavedInstaller): string {
  if (!saved.checked) return "This build of Quorvell has no release key, so it did not check who made the installer.";
  return "✓ " + (saved.signedVersion ? `Version ${saved.signedVersion}, signed` : "Signed") + " by the publisher of this app.";
}

export const thisPlatform = (userAgent: string = navigator.userAgent): string => (userAgent.includes("Windows") ? "Windows" : "Linux");

// Linux, then Windows, then the others in the order the list names them; each with its files.
export function byPlatform(files: readonly InstallerFile[]): [string, InstallerFile[]][] {
  const order = ["Linux", "Windows"];
  for (const file of files) if (!order.includes(file.platform)) order.push(file.platform);
  return order.map((platform) => [platform, files.filter((file) => file.platform === platform)]);
}

const megabytes = (bytes: number): string => (bytes / 1_048_576).toFixed(1) + " MB";

export interface AppTabProps {
  downloads: DownloadsList;
  appVersion: string | null;
  download(name: string): Promise<SavedInstaller>;
  userAgent?: string;
}

export function AppTab({ downloads, appVersion, download, userAgent }: AppTabProps) {
  const [saved, setSaved] = useState<Record<string, SavedInstaller>>({});
  const [fetching, setFetching] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const here = thisPlatform(userAgent);
  const newer = isNewer(downloads.version, appVersion);
  const head = headLine(downloads.version, appVersion);

  const fetch = async (name: string) => {
    setError(null);
    setFetching(name);
    try {
      const answer = await download(name);
      setSaved((old) => ({ ...old, [name]: answer }));
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setFetching(null);
    }
  };

  return (
    <div className="app-tab">
      {head && <p>{head}</p>}
      {error !== null && (
        <p className="notice error" role="alert">
          {error}
        </p>
      )}
      <ul className="installers">
        {byPlatform(downloads.files).map(([platform, files]) =>
          files.length === 0 ? (
            <li key={platform} className="unavailable">
              {platform} <span className="muted">not on this server yet</span>
            </li>
          ) : (
            files.map((file) => {
              const got = saved[file.name];
              return (
                <li key={file.name}>
                  <span>
                    <b>{file.name}</b>
                    {platform === here && <span className="tag">this computer</span>}
                  </span>
                  <span className="muted">{platform + " · " + megabytes(file.size)}</span>
                  {got && <span>{installHint(file.name, got.path, got.checked)}</span>}
                  {got && <span className={got.checked ? "ok" : "warn"}>{checkLine(got)}</span>}
                  <button
                    type="button"
                    className={platform === here && newer ? "primary" : undefined}
                    disabled={fetching !== null}
                    onClick={() => void fetch(file.name)}
                  >
                    {fetching === file.name ? "Downloading…" : got ? "Downloaded" : "Download"}
                  </button>
                </li>
              );
            })
          ),
        )}
      </ul>
    </div>
  );
}
