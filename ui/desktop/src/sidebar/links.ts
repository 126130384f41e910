// The maker's pages the sidebar opens in the system's browser.

import type { Backend } from "../model/app";

export const MAKER_DOWNLOADS = "https://quorvell.example/download";
export const FEEDBACK_BOARD = "https://quorvell.example/feedback";

// Opening a page is a courtesy: a failure is ignored.
export function openLink(backend: Backend, url: string): void {
  Promise.resolve()
    .then(() => backend.openUrl?.(url))
    .catch(() => undefined);
}
