// How full the agent's context is, the plan's rate limit, and the offer to
// compress a large context.

import { compactTokens, contextRatio, fullTokens, LARGE_CONTEXT, planLimit } from "./usage";
import type { RateLimit, Usage } from "./usage";

export interface UsageMeterProps {
  usage: Usage;
  busy: boolean;
  onCompress?: () => void;
}

function PlanLimit({ limit }: { limit: RateLimit }) {
  const { text, tone } = planLimit(limit);
  return <span className={"plan-limit " + tone}>{text}</span>;
}

export function UsageMeter({ usage, busy, onCompress }: UsageMeterProps) {
  const ratio = contextRatio(usage);
  const used = compactTokens(usage.contextUsed);
  return (
    <span className="usage-meter">
      <span title={fullTokens(usage.contextUsed) + " of " + fullTokens(usage.contextSize) + " tokens"}>
        Context {used} / {compactTokens(usage.contextSize)}
        <span className={"usage-bar" + (ratio > 0.8 ? " high" : "")} role="meter" aria-label="Context used"
              aria-valuemin={0} aria-valuemax={1} aria-valuenow={ratio}>
          <span style={{ width: ratio * 100 + "%" }} />
        </span>
      </span>
      {usage.rateLimit && <PlanLimit limit={usage.rateLimit} />}
      {usage.contextUsed >= LARGE_CONTEXT && (
        <span className="usage-large">
          {"Every tool call reads " + used + " tokens."}
          {onCompress && (
            <button
              type="button"
              className="link"
              disabled={busy}
              title="Replace the history the agent carries with a short summary; the transcript keeps everything"
              onClick={onCompress}
            >
              Compress the context
            </button>
          )}
        </span>
      )}
    </span>
  );
}
