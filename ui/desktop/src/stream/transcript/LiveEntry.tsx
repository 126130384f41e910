// Agent text still being written.

import type { LiveBlock } from "../../model/types";
import { Entry } from "./Entry";
import { MarkdownText } from "./MarkdownText";
import { Fold } from "./parts";

export function LiveEntry({ block }: { block: LiveBlock }) {
  if (block.kind === "thought") {
    return (
      <Entry label="Thinking" mark="live">
        <Fold summary="Thinking…" open>
          <MarkdownText text={block.text} live />
        </Fold>
      </Entry>
    );
  }
  return (
    <Entry label="Agent" mark="live" className="answer">
      <MarkdownText text={block.text} live />
    </Entry>
  );
}
