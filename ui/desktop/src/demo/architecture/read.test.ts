import { readFileSync } from "node:fs";

import { describe, expect, it, vi } from "vitest";

import { packedArchitecture, readArchitectureBytes } from "./read";

const packed = (name: string) => new Uint8Array(readFileSync(process.cwd() + "/src/demo/architecture/" + name));
const entry = { view: { modules: [] }, code: {}, insides: {}, crap: {}, files: {} };
const whole = { stream: { t1: entry, t2: entry, branch: entry }, checkout: { first: entry, branch: entry, main: entry } };
const bytes = (text: string) => new TextEncoder().encode(text);
const gzip = async (text: string) => new Uint8Array(await new Response(new Response(text).body!.pipeThrough(new CompressionStream("gzip"))).arrayBuffer());

interface Finding {
  kind: string;
}
interface View {
  modules: { name: string; change: string }[];
  findings: Finding[];
}

describe("the packaged architecture files", () => {
  it("holds the story's turns and checkouts as the architecture commands answer them", async () => {
    const guide = await readArchitectureBytes(packed("guideArchitecture.json.gz"));
    const moved = (view: unknown) => (view as View).modules.filter((m) => m.change !== "same").map((m) => m.name + " " + m.change);
    expect(moved(guide.stream.t1.view)).toEqual(["poller changed", "silence added", "status changed"]);
    expect(moved(guide.stream.t2.view)).toEqual(["silence changed"]);
    expect(moved(guide.checkout.main.view)).toEqual([]);
    expect(guide.stream.t1.files["silence/src/lib.rs"]).toMatchObject({ before: null, after: expect.stringContaining("MISSED_READINGS: u32 = 3") });
    expect(guide.languages).toContainEqual(expect.objectContaining({ name: "Rust", modules: 4 }));
  });

  it("gives the workbench's branch a new cycle and its checkout an unstable dependency, with CRAP scores", async () => {
    const bench = await readArchitectureBytes(packed("workbenchArchitecture.json.gz"));
    const kinds = (view: unknown) => (view as View).findings.map((f) => f.kind);
    expect((bench.stream.branch.view as View).modules).toHaveLength(7);
    expect(kinds(bench.stream.branch.view)).toContain("cycle");
    expect(kinds(bench.checkout.main.view)).toContain("unstable-dependency");
    expect(bench.stream.branch.crap[""]).toMatchObject({ before: { modules: expect.any(Object) }, after: { modules: expect.any(Object) } });
  });

  it.each<[string, Uint8Array | string, string | RegExp | null]>([
    ["gzip", JSON.stringify(whole), null],
    ["plain JSON", bytes(JSON.stringify(whole)), null],
    ["a broken gzip", new Uint8Array([31, 139, 8, 0, 1, 2, 3]), /./],
    ["not JSON", bytes("{ not json"), /JSON/],
    ["a missing turn", bytes(JSON.stringify({ ...whole, stream: { t1: entry, branch: entry } })), "it lacks stream.t2"],
    ["an entry without files", bytes(JSON.stringify({ ...whole, checkout: { ...whole.checkout, main: { view: {} } } })), "it lacks checkout.main"],
    ["no object", bytes("[]"), "it holds no architecture"],
  ])("reads %s", async (_name, given, error) => {
    const read = readArchitectureBytes(typeof given === "string" ? await gzip(given) : given);
    if (error === null) await expect(read).resolves.toMatchObject({ stream: { t1: entry }, languages: [] });
    else await expect(read).rejects.toThrow(error);
  });

  it("fetches once, keeps a failure, and names it", async () => {
    const fetcher = vi.fn(() => Promise.resolve(new Response(bytes("damaged"))));
    const read = packedArchitecture("/assets/a.json.gz", fetcher);
    await expect(read()).rejects.toThrow(/^the architecture file could not be read: /);
    await expect(read()).rejects.toThrow(/^the architecture file could not be read: /);
    expect(fetcher).toHaveBeenCalledTimes(1);
    const missing = packedArchitecture("/x", () => Promise.resolve(new Response("", { status: 404 })));
    await expect(missing()).rejects.toThrow("the architecture file could not be read: status 404");
  });
});
