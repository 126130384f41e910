// The small lamp of a row: what the stream's agent does, or that something new waits.

import type { Lamp } from "./lists";

export function ActivityLamp({ lamp }: { lamp: Lamp | null }) {
  if (!lamp) return null;
  return <span className={lamp.className} role="img" aria-label={lamp.label} title={lamp.label} />;
}
