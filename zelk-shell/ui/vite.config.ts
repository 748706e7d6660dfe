import { defineConfig } from "vitest/config";

// The page is served from the program's own scheme, so every asset path is
// absolute and nothing is inlined into script text that a CSP would block.
export default defineConfig({
  base: "/",
  build: {
    outDir: "../dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
  test: {
    environment: "happy-dom",
    include: ["tests/**/*.test.ts"],
  },
});
