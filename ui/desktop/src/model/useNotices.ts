// The notices controller: asks the program to show the notices the user wants,
// and closes a stream's notices once the user looks at that stream.

import { useCallback, useEffect, useMemo } from "react";

import type { Backend, Tab } from "./app";
import type { HandlerMap } from "./hub";
import { asNotice, noticeChoice, type Notice } from "./notices";
import { useLatest } from "./syncedState";

export interface NoticeController {
  notify(notice: Notice): void;
  on: HandlerMap;
}

export interface NoticesDeps {
  backend: Backend;
  selected: string | null;
  tab: Tab;
}

// Notices are a courtesy: the page shows no error for them.
function quietly(call: () => unknown): void {
  try {
    void Promise.resolve(call()).catch(() => undefined);
  } catch {
    // A backend that throws instead of rejecting fails the same quiet way.
  }
}

export function useNotices({ backend, selected, tab }: NoticesDeps): NoticeController {
  // The selection and tab that hold when a notice arrives, not when the handler was made.
  const now = useLatest({ backend, selected, tab });

  const notify = useCallback(
    (notice: Notice) => {
      const { backend, selected, tab } = now.current;
      if (!backend.showNotice) return;
      const choice = noticeChoice(notice, { focused: document.hasFocus(), selected, tab });
      if (choice) quietly(() => backend.showNotice!(notice.title, notice.body, notice.stream, choice.keep));
    },
    [now],
  );

  // Looking at a stream closes its notices, and so does coming back to the
  // window while it stays selected: those that came meanwhile go too.
  useEffect(() => {
    if (selected === null) return;
    const clear = () => {
      const { backend } = now.current;
      if (backend.clearNotices) quietly(() => backend.clearNotices!(selected));
    };
    clear();
    window.addEventListener("focus", clear);
    return () => window.removeEventListener("focus", clear);
  }, [selected, now]);

  const on = useMemo<HandlerMap>(
    () => ({
      notices: (message) => {
        for (const entry of Array.isArray(message.notices) ? message.notices : []) {
          const notice = asNotice(entry);
          if (notice) notify(notice);
        }
      },
    }),
    [notify],
  );

  return useMemo(() => ({ notify, on }), [notify, on]);
}
