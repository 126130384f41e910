import { configure } from "@testing-library/react";

// A loaded machine can take many seconds to draw what a test waits for (rows
// drawn a few a frame take over ten seconds with the other test programs
// beside the suite); the default second would fail tests that are right. The
// limit only catches a wait that never ends: nothing here measures time.
configure({ asyncUtilTimeout: 60_000 });
