interface Named { name: string }

export class Greeter implements Named {
  constructor(public name: string) {}
  greet(loud?: boolean): string {
    return loud ? this.name.toUpperCase() : this.name;
  }
}

export function pick<T>(items: T[], test: (t: T) => boolean): T | undefined {
  for (const item of items) {
    if (test(item) && item !== undefined) return item;
  }
  return undefined;
}
