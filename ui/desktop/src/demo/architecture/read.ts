// The packaged architecture files the demo shows: the architecture commands'
// own answers over small real checkouts (testing/demo/make_architecture.sh),
// fetched once on first use and kept.

export interface ArchitectureEntry {
  view: unknown;
  code: unknown;
  insides: Record<string, unknown>;
  // By module id, "" for every module.
  crap: Record<string, unknown>;
  files: Record<string, { before: string | null; after: string | null }>;
}

export interface ArchitectureFile {
  stream: Record<"t1" | "t2" | "branch", ArchitectureEntry>;
  checkout: Record<"first" | "branch" | "main", ArchitectureEntry>;
  languages: unknown[];
}

const ENTRY_KEYS = ["view", "code", "insides", "crap", "files"] as const;
const SHAPE = { stream: ["t1", "t2", "branch"], checkout: ["first", "branch", "main"] } as const;

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);

function checked(value: unknown): ArchitectureFile {
  if (!isObject(value)) throw new Error("it holds no architecture");
  for (const [part, names] of Object.entries(SHAPE)) {
    const entries = value[part];
    for (const name of names) {
      const entry = isObject(entries) ? entries[name] : undefined;
      if (!isObject(entry) || ENTRY_KEYS.some((key) => !(key in entry))) throw new Error(`it lacks ${part}.${name}`);
    }
  }
  return { ...(value as unknown as ArchitectureFile), languages: Array.isArray(value.languages) ? value.languages : [] };
}

// gzip when its first two bytes are 31 and 139, else JSON as it stands.
export async function readArchitectureBytes(bytes: Uint8Array): Promise<ArchitectureFile> {
  let text: string;
  if (bytes[0] === 31 && bytes[1] === 139) {
    const unpacked = new Response(bytes as BodyInit).body!.pipeThrough(new DecompressionStream("gzip"));
    text = await new Response(unpacked).text();
  } else {
    text = new TextDecoder().decode(bytes);
  }
  return checked(JSON.parse(text));
}

export type Fetch = (url: string) => Promise<Response>;

// The file at `url`, fetched when first asked for; a failure is kept as well,
// so that every view asking later gets the same error and nothing is fetched again.
export function packedArchitecture(url: string, fetcher: Fetch = (at) => fetch(at)): () => Promise<ArchitectureFile> {
  let kept: Promise<ArchitectureFile> | null = null;
  return () =>
    (kept ??= fetcher(url)
      .then((response) => {
        if (!response.ok) throw new Error("status " + response.status);
        return response.arrayBuffer();
      })
      .then((buffer) => readArchitectureBytes(new Uint8Array(buffer)))
      .catch((error: unknown) => {
        throw new Error("the architecture file could not be read: " + (error instanceof Error ? error.message : String(error)));
      }));
}
