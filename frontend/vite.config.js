import { defineConfig } from "vite";
import { thirdPartyPagePlugin } from "../scripts/third-party-notices.mjs";

// The notices of the npm packages that really end up in the page and its
// workers, written beside the page.
const notices = thirdPartyPagePlugin();

export default defineConfig({
  base: "./",
  plugins: [notices.page],
  worker: { plugins: () => [notices.worker] },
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
