import { defineConfig } from "vitest/config";

// The page's contract with the program, held against the table the program
// prints: CTest runs it (PageCommandContract) with the printing tool it built.
export default defineConfig({
  test: {
    environment: "jsdom",
    include: ["src/backend/contract.test.ts"],
    testTimeout: 120_000,
  },
});
