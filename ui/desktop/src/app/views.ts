// The main area's views drawn so far besides the stream page. A view added here
// brings with it the tab, button or entry that shows it.

import type { Views } from "../model/app";
import { HistoryTab } from "../history/HistoryTab";

export const views: Views = { history: HistoryTab };
