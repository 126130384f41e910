// A pointer resting on something for a while, and not just passing over it.

import { REST_MS } from "./explain";

export interface Rest {
  enter(then: () => void): void;
  leave(): void;
}

export function restTimer(ms = REST_MS): Rest {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const leave = () => clearTimeout(timer);
  return {
    enter(then) {
      leave();
      timer = setTimeout(then, ms);
    },
    leave,
  };
}
