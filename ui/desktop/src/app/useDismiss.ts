// A menu that is open closes on a press outside it or on Escape.

import { useEffect, type RefObject } from "react";

// `spared` lets a press or key that belongs elsewhere (a dialog over the page) leave it open.
export function useDismiss(open: boolean, within: RefObject<Element | null>, close: () => void, spared?: (event: Event) => boolean): void {
  useEffect(() => {
    if (!open) return;
    const outside = (event: MouseEvent) => {
      if (!within.current?.contains(event.target as Node) && !spared?.(event)) close();
    };
    const escape = (event: KeyboardEvent) => {
      if (event.key === "Escape" && !spared?.(event)) close();
    };
    document.addEventListener("mousedown", outside);
    document.addEventListener("keydown", escape);
    return () => {
      document.removeEventListener("mousedown", outside);
      document.removeEventListener("keydown", escape);
    };
  }, [open, within, close, spared]);
}
