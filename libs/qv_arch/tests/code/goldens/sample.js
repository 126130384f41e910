export class Queue {
  constructor() { this.items = []; }
  push(item) { if (item != null) this.items.push(item); }
  drain() { return this.items.splice(0).map((x) => x * 2); }
}

export function total(values) {
  let sum = 0;
  for (const v of values) sum += v > 0 ? v : 0;
  return sum;
}

const anonymous = function () { return 1; };
