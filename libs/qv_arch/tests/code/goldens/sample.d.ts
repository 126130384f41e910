declare namespace Geometry {
  interface Point { x: number; y: number }
  function distance(a: Point, b: Point): number;
}

declare class Canvas {
  constructor(width: number, height: number);
  draw(shape: Geometry.Point[]): void;
  /** @internal */
  flush(): void;
}

declare global {
  interface Window { canvas: Canvas }
}
