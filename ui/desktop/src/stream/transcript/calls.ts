// A tool call as the transcript shows it, and a run of such calls: what the
// grouping makes and the texts and rows read.

export interface ToolDiff {
  path: string;
  oldText: string | null;
  newText: string;
}

export interface ShownCall {
  callId: string;
  title: string;
  kind: string | null;
  input: unknown;
  status: string | null;
  output: string | null;
  truncated: boolean;
  diffs: ToolDiff[];
  permission: string | null;
  withheld: boolean;
  toolName: string | null;
  parentCall: string | null;
  startedMs: number;
  dropped: boolean;
  // A copy of a subagent that lives in an earlier run, so its later steps show under it.
  standIn: boolean;
}

export interface ToolsItem {
  type: "tools";
  key: string;
  first: string;
  call: string;
  // The first tool event that joined an older run just before this one began.
  formerFirst: string | null;
  turn: string | null;
  calls: ShownCall[];
  ids: string[];
}
