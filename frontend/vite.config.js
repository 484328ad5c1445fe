import { defineConfig } from "vite";

export default defineConfig({
  base: "./",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // A font inlined as data: would be blocked by the page's font-src.
    assetsInlineLimit: 0,
    target: "es2022",
    // The reader's page, and the release notes page of the update window.
    rollupOptions: {
      input: { main: "index.html", notes: "notes.html" },
    },
  },
  test: {
    environment: "jsdom",
    include: ["tests/unit/**/*.test.js"],
  },
});
