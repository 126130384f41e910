// Groups the transcript's rows into blocks of about twenty, so that the browser
// checks, lays out and paints a block at a time rather than each entry. A row
// stays in the block it first joined: rows that come in above form new blocks
// before the first one, rows that come in below fill the last block and then new
// ones, so that a load redraws only the blocks whose rows changed.

export const BLOCK_ROWS = 20;

export interface BlockPlaces {
  // The block each row key was placed in.
  of: Map<string, number>;
  // The lowest and highest block numbers handed out so far.
  low: number;
  high: number;
}

export const noPlaces = (): BlockPlaces => ({ of: new Map(), low: 0, high: -1 });

// The block number of each row, in the rows' order; `places` keeps them for the next call.
export function placeRows(places: BlockPlaces, keys: readonly string[]): number[] {
  const blocks = new Array<number>(keys.length);
  const first = keys.findIndex((key) => places.of.has(key));
  let start = first;
  if (first < 0) {
    places.of.clear();
    places.low = 0;
    places.high = -1;
    start = 0;
  }

  let current = first < 0 ? -1 : places.of.get(keys[first])!;
  let count = first < 0 ? BLOCK_ROWS : 0;
  const left = new Set<number>();
  for (let at = start; at < keys.length; at++) {
    const was = places.of.get(keys[at]);
    if (was === current) {
      count++;
    } else if (was !== undefined && !left.has(was)) {
      left.add(current);
      current = was;
      count = 1;
    } else if (count >= BLOCK_ROWS) {
      left.add(current);
      current = ++places.high;
      count = 1;
    } else {
      count++;
    }
    blocks[at] = current;
    places.of.set(keys[at], current);
  }

  count = BLOCK_ROWS;
  for (let at = start - 1; at >= 0; at--) {
    if (count >= BLOCK_ROWS) {
      current = --places.low;
      count = 0;
    }
    count++;
    blocks[at] = current;
    places.of.set(keys[at], current);
  }
  return blocks;
}
