// How a failed command reaches the page: its text, which the page shows as it
// is, and for the few failures the page must tell apart from the rest, their
// kind beside it. The page reads the kind, never the words, so the program may
// reword a message without breaking the page.

// As the program names them.
export const ERROR_KINDS = [
  // The folder opened is no git checkout; a stream can still start in it.
  "not_a_worktree",
  // A file saved from the editor changed on disk since the editor read it.
  "changed_on_disk",
] as const;

export type ErrorKind = (typeof ERROR_KINDS)[number];

export class CommandError extends Error {
  readonly kind: ErrorKind | null;
  constructor(text: string, kind: ErrorKind | null = null) {
    super(text);
    this.kind = kind;
  }
}

// An unknown kind is one this page does not tell apart: it is only shown.
export const kindOf = (kind: unknown): ErrorKind | null => (ERROR_KINDS as readonly unknown[]).includes(kind) ? (kind as ErrorKind) : null;

export const errorKind = (error: unknown): ErrorKind | null => (error instanceof CommandError ? error.kind : null);
