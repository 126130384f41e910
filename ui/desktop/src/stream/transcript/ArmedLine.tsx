// The line at the end when the agent will carry on by itself.

import type { ActivityView } from "../../model/types";
import { Entry } from "./Entry";
import { armedText } from "./text";

export function ArmedLine({ activity }: { activity: ActivityView }) {
  return (
    <Entry label="Agent" mark="ring" className="armed-line">
      <span className="dot armed" aria-hidden="true" /> {armedText(activity)}
    </Entry>
  );
}
