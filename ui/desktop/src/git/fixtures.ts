// A status entry for the Changes panel's tests.

import type { StatusFile } from "./tree";

export const statusFile = (path: string, more: Partial<StatusFile> = {}): StatusFile => ({
  path,
  origPath: null,
  staged: ".",
  unstaged: "M",
  submodule: null,
  children: [],
  branch: null,
  sync: null,
  untracking: false,
  ...more,
});
