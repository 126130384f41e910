// The computer the page runs on, as its user agent tells it.

export type Platform = "windows" | "mac" | "linux";

export function platform(userAgent: string = typeof navigator === "undefined" ? "" : navigator.userAgent): Platform {
  if (userAgent.includes("Windows")) return "windows";
  if (userAgent.includes("Mac")) return "mac";
  return "linux";
}

export const NODE_DOWNLOADS = "https://nodejs.org/en/download";
export const UV_DOWNLOADS = "https://docs.astral.sh/uv/getting-started/installation/";
export const REGISTRY_PAGE = "https://agentclientprotocol.com/registry";
export const UV_INSTALL = {
  windows: 'powershell -ExecutionPolicy ByPass -c "irm https://astral.sh/uv/install.ps1 | iex"',
  other: "curl -LsSf https://astral.sh/uv/install.sh | sh",
};
