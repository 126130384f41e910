// The few Node calls the page's tests make; the page itself is built without Node's types.
declare module "node:fs" {
  export function readdirSync(path: string): string[];
  export function readFileSync(path: string, encoding: "utf8"): string;
  export function readFileSync(path: string): Uint8Array;
}

declare const process: { cwd(): string };
