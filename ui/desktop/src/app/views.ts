// The main area's views drawn so far besides the stream page. A view added here
// brings with it the tab, button or entry that shows it; none is drawn yet.

import type { Views } from "../model/app";

export const views: Views = {};
