// The kinds of backend the page runs against; the desktop program's is "desktop".

export const isWebBackend = (backend: { kind: string }): boolean => (backend.kind as string) === "web";
