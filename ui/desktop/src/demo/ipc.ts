// A measure of what each method would carry across the window shell: every
// answer is written as JSON text and read back, a task later, as the window's
// replies are, and the text's length is counted per method.

export interface IpcCounter {
  total: number;
  bytes: Record<string, number>;
  calls: Record<string, number>;
}

type Methods = Record<string, unknown> & { subscribe: unknown };

const laterTask = <T>(value: T) => new Promise<T>((done) => setTimeout(() => done(value), 0));

// Bytes travel as they are: the window shell hands them over as one character each.
const hasBytes = (value: unknown) => typeof value === "object" && value !== null && (value as { bytes?: unknown }).bytes instanceof Uint8Array;

export function measured<T extends Methods>(backend: T, counter: IpcCounter): T {
  const count = (method: string, length: number) => {
    counter.total += length;
    counter.bytes[method] = (counter.bytes[method] ?? 0) + length;
    counter.calls[method] = (counter.calls[method] ?? 0) + 1;
  };
  const wrapped: Record<string, unknown> = {};
  for (const [name, method] of Object.entries(backend)) {
    if (name === "subscribe" || typeof method !== "function") {
      wrapped[name] = method;
      continue;
    }
    wrapped[name] = (...values: unknown[]) =>
      Promise.resolve((method as (...v: unknown[]) => unknown)(...values)).then((answer) => {
        if (answer === undefined || typeof answer === "function") {
          count(name, 0);
          return answer;
        }
        if (hasBytes(answer)) {
          const { size, bytes } = answer as { size: number; bytes: Uint8Array };
          count(name, bytes.length + String(size).length);
          return laterTask(answer);
        }
        const text = JSON.stringify(answer);
        count(name, text.length);
        return laterTask(JSON.parse(text));
      });
  }
  return wrapped as T;
}

export const newCounter = (): IpcCounter => ({ total: 0, bytes: {}, calls: {} });
