// Counts the backend calls the user waits for, so the activity bar shows only for
// slow calls and never for background polling.

export const SHOW_AFTER_MS = 250;

export const BACKGROUND_CALLS: ReadonlySet<string> = new Set([
  "subscribe", "syncStatus", "remoteStreams", "sharedStreams", "workspaceState", "isBusy",
  "localUser", "listStreams", "listProjects", "agentActivity", "streamAgents",
]);

export class ActivityCount {
  private inFlight = 0;
  private timer?: ReturnType<typeof setTimeout>;
  private shown = false;

  constructor(private readonly onShown: (shown: boolean) => void) {}

  begin(): void {
    if (this.inFlight++ > 0 || this.timer !== undefined) return;
    this.timer = setTimeout(() => {
      this.timer = undefined;
      if (this.inFlight > 0) this.show(true);
    }, SHOW_AFTER_MS);
  }

  end(): void {
    if (--this.inFlight > 0) return;
    this.inFlight = 0;
    clearTimeout(this.timer);
    this.timer = undefined;
    this.show(false);
  }

  stop(): void {
    clearTimeout(this.timer);
    this.timer = undefined;
  }

  private show(shown: boolean): void {
    if (shown === this.shown) return;
    this.shown = shown;
    this.onShown(shown);
  }
}

// Wraps the backend so each non-background call that returns a promise counts while
// in flight. Missing methods stay missing, so views can still test for them.
export function withActivity<B extends object>(backend: B, count: ActivityCount): B {
  const wrapped = new Map<PropertyKey, unknown>();
  return new Proxy(backend, {
    get(target, name, receiver) {
      const value = Reflect.get(target, name, receiver);
      if (typeof value !== "function" || (typeof name === "string" && BACKGROUND_CALLS.has(name))) return value;
      if (!wrapped.has(name)) {
        wrapped.set(name, (...args: unknown[]) => {
          const result = (value as (...a: unknown[]) => unknown).apply(target, args);
          if (result instanceof Promise) {
            count.begin();
            result.then(
              () => count.end(),
              () => count.end(),
            );
          }
          return result;
        });
      }
      return wrapped.get(name);
    },
  });
}
