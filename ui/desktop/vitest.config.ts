import { defineConfig } from "vitest/config";

// Page tests run in a simulated document so the bridge and local storage exist.
export default defineConfig({
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
  },
});
