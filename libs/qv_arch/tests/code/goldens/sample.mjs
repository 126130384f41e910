import { readFile } from 'node:fs/promises';
const { parse } = await import('./parse.mjs');

export class Loader extends EventTarget {
  #cache = new Map();
  async load(path) {
    if (!this.#cache.has(path)) this.#cache.set(path, parse(await readFile(path, 'utf8')));
    return this.#cache.get(path);
  }
}

export * from './formats.mjs';
