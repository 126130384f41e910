import { configDefaults, defineConfig } from "vitest/config";

// Page tests run in a simulated document so the bridge and local storage exist.
export default defineConfig({
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    // It needs the program's table: vitest.contract.config.ts runs it.
    exclude: [...configDefaults.exclude, "src/backend/contract.test.ts"],
    // Rendering tests wait for rows drawn a few a frame, and a few render
    // thousands of rows or texts: seconds of work when the suite runs alone,
    // which a machine loaded by the other test programs beside it makes ten
    // times as long. The limit only catches a test that never ends; nothing
    // here measures time.
    testTimeout: 120_000,
    setupFiles: ["src/testing/setup.ts"],
  },
});
