// The main area's views drawn so far besides the stream page. A view added here
// brings with it the tab, button or entry that shows it.

import type { Views } from "../model/app";
import { CheckoutArchitecture } from "../architecture/CheckoutArchitecture";
import { GitTab } from "../git/GitTab";
import { GuideEntry } from "../guide/GuideEntry";
import { HistoryTab } from "../history/HistoryTab";
import { TeamStreams } from "../team/TeamBrowser";

export const views: Views = { git: GitTab, history: HistoryTab, architecture: CheckoutArchitecture, team: TeamStreams, guide: GuideEntry };
