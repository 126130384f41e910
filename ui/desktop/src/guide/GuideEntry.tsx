// The guide as a view of the main area, its text and renderer read only once
// it is first opened.
//
// Not through lazy and Suspense: React holds back content that resolves soon
// after a fallback for up to 300 ms, which would be most of the guide's opening.

import { type ComponentType, useEffect, useState } from "react";

let loaded: ComponentType | null = null;
const load = () => import("./GuideView").then(({ GuideView }) => (loaded = GuideView));

export function GuideEntry() {
  const [Guide, setGuide] = useState<ComponentType | null>(() => loaded);
  useEffect(() => {
    if (Guide) return;
    let shown = true;
    void load().then((view) => shown && setGuide(() => view));
    return () => {
      shown = false;
    };
  }, [Guide]);
  return Guide ? <Guide /> : null;
}
