import { defineConfig } from "vitest/config";

// Page tests run in a simulated document so the bridge and local storage exist.
export default defineConfig({
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    // Rendering tests wait for rows drawn a few a frame; on a loaded machine
    // that takes longer than the default allows. Nothing here measures time.
    testTimeout: 30_000,
    setupFiles: ["src/testing/setup.ts"],
  },
});
