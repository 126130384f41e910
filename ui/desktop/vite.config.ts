import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";

// The built page is served by the program from its own origin; every file
// name under assets/ carries the build's content tag. A development build keeps
// its source maps, from which the page tells a failure's stack at the sources.
export default defineConfig(({ mode }) => ({
  plugins: [react()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    modulePreload: { polyfill: false },
    // One file read from inside the program, never fetched over a network.
    chunkSizeWarningLimit: 1024,
    // The guide's screenshots stay files of their own, so that the page's
    // content-security policy and its tests see them as the program's assets.
    assetsInlineLimit: (file: string) => (file.endsWith(".webp") ? false : undefined),
    sourcemap: mode === "development",
  },
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
}));
