// Builds the harness page once per change of the sources it includes, into a
// directory under the system's temporary directory.
import { createHash } from "node:crypto";
import { readFile, readdir, stat, mkdir, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const frontend = resolve(here, "../..");

async function* files(directory) {
  for (const entry of await readdir(directory, { withFileTypes: true })) {
    const path = join(directory, entry.name);
    if (entry.isDirectory()) yield* files(path);
    else yield path;
  }
}

async function sourceHash() {
  const hash = createHash("sha256");
  for (const directory of ["src/markdown", "src/highlight", "src/find", "src/document", "bench/harness"]) {
    const paths = [];
    for await (const path of files(join(frontend, directory))) paths.push(path);
    for (const path of paths.sort()) hash.update(path).update(await readFile(path));
  }
  const findBar = join(frontend, "src/find/find-bar.js");
  hash.update(findBar).update(await readFile(findBar));
  hash.update(await readFile(join(frontend, "package-lock.json")));
  return hash.digest("hex").slice(0, 16);
}

export async function buildHarness() {
  const outDir = join(tmpdir(), `nolu-render-harness-${await sourceHash()}`);
  try {
    await stat(join(outDir, ".complete"));
    return outDir;
  } catch {
    // not built yet
  }
  // Builds of older sources are of no further use.
  for (const entry of await readdir(tmpdir())) {
    if (entry.startsWith("nolu-render-harness-")) await rm(join(tmpdir(), entry), { recursive: true, force: true });
  }
  await mkdir(outDir, { recursive: true });
  const { build } = await import("vite");
  await build({
    configFile: false,
    root: here,
    base: "./",
    logLevel: "error",
    build: { outDir, emptyOutDir: true, assetsInlineLimit: 0, target: "es2022", chunkSizeWarningLimit: 100_000 },
  });
  await writeFile(join(outDir, ".complete"), "");
  return outDir;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  console.log(await buildHarness());
}
