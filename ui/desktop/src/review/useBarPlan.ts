// The landing plan behind the author's review bar. Every gate passing is not yet
// ready to land: the plan also weighs commits the review has not seen, a branch
// with nothing to land, the submodules, and a policy that lets nobody say it may
// land. So while the status says every gate passes, the bar goes by the plan, read
// once per change of the status, as the landing dialog reads it.

import { useEffect, useState } from "react";

import { errorText } from "../model/frame";
import { statusSignature, type LandPlan } from "./landing";
import type { ReviewStatus } from "./status";

// What the bar knows of the plan: null when it goes by the status alone; while
// the plan is read, neither a plan nor a failure.
export interface BarPlan {
  plan: LandPlan | null;
  failed: string | null;
}

export function wantsPlan(status: ReviewStatus, own: boolean, served: boolean): boolean {
  return served && own && status.ready && !status.usesQueue && !status.landIntent && status.head !== null;
}

export function useBarPlan(landPlan: ((stream: string) => Promise<unknown>) | undefined, stream: string, status: ReviewStatus | null, wanted: boolean): BarPlan | null {
  const key = wanted && landPlan ? `${stream} ${statusSignature(status)}` : null;
  const [read, setRead] = useState<{ key: string; plan: LandPlan | null; failed: string | null } | null>(null);
  useEffect(() => {
    if (key === null || !landPlan) return;
    let current = true;
    landPlan(stream).then(
      (plan) => current && setRead({ key, plan: plan as LandPlan, failed: null }),
      (failure) => current && setRead({ key, plan: null, failed: errorText(failure) }),
    );
    return () => {
      current = false;
    };
  }, [key, landPlan, stream]);
  if (key === null) return null;
  return read?.key === key ? { plan: read.plan, failed: read.failed } : { plan: null, failed: null };
}
