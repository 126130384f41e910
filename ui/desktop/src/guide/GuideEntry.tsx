// The guide as a view of the main area, its text and renderer read only once
// it is first opened.

import { lazy, Suspense } from "react";

const Guide = lazy(() => import("./GuideView").then(({ GuideView }) => ({ default: GuideView })));

export function GuideEntry() {
  return (
    <Suspense fallback={null}>
      <Guide />
    </Suspense>
  );
}
