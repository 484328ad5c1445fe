import { readFileSync } from "node:fs";
import { defineConfig } from "vite";
import { thirdPartyPagePlugin } from "../scripts/third-party-notices.mjs";

// The notices of the npm packages that really end up in the page and its
// workers, written beside the page.
const notices = thirdPartyPagePlugin();

// The program's version, said once, in the project line of CMakeLists.txt.
const cmake = readFileSync(new URL("../CMakeLists.txt", import.meta.url), "utf8");
const version = /project\(nolu VERSION ([0-9.]+)/.exec(cmake)?.[1];
if (!version) throw new Error("CMakeLists.txt names no project version");

export default defineConfig({
  base: "./",
  plugins: [notices.page],
  define: { __NOLU_VERSION__: JSON.stringify(version) },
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
