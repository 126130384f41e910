import { configure } from "@testing-library/react";

// A loaded two-core machine can take seconds to draw what a test waits for;
// the default second would fail tests that are right. Nothing here measures time.
configure({ asyncUtilTimeout: 10_000 });
