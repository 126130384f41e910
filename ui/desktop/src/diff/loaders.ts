// What a file card reads through the file commands, bound to where the
// versions live (the stream, or the checkout folder).

import type { Backend } from "../model/app";

export type Location = { stream: string } | { workspace: string };

export interface Loaders {
  fileText?(submodule: string | null, blob: string): Promise<string>;
  fileHunks?(submodule: string | null, old: string | null, next: string | null, fromLine: number, length: number): Promise<{ text: string; done: boolean }>;
  fileBytes?(submodule: string | null, blob: string, offset: number, length: number): Promise<{ size: number; bytes: Uint8Array }>;
  fileChange?(submodule: string | null, old: string, next: string, from: number): Promise<[number, number] | null>;
}

export function loadersOf(backend: Backend, location: Location | null): Loaders {
  if (!location) return {};
  const { fileText, fileHunks, fileBytes, fileChange } = backend;
  return {
    fileText: fileText && ((submodule, blob) => fileText(location, submodule, blob) as Promise<string>),
    fileHunks: fileHunks && ((submodule, old, next, fromLine, length) => fileHunks(location, submodule, old, next, fromLine, length)),
    fileBytes: fileBytes && ((submodule, blob, offset, length) => fileBytes(location, submodule, blob, offset, length)),
    fileChange: fileChange && ((submodule, old, next, from) => fileChange(location, submodule, old, next, from) as Promise<[number, number] | null>),
  };
}

// The command's text without the "Error: " a thrown error puts before it.
export const errorText = (error: unknown): string => (error instanceof Error ? error.message : String(error)).replace(/^Error: /, "");
