import { Store } from './store.mjs';

export enum Mode { Read = 'read', Write = 'write' }

export abstract class Repository<T extends { id: string }> {
  constructor(protected readonly store: Store, private mode: Mode = Mode.Read) {}
  abstract find(id: string): Promise<T | undefined>;
  save(item: T): void {
    if (this.mode === Mode.Write) this.store.put(item.id, item);
  }
}

export type Entity = Base & { created: Date };
