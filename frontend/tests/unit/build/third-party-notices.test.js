// How the notices script reads the page's module ids and the program's
// dynamic section, loader map and copyright files.
import { describe, expect, it } from "vitest";
import {
  loaderPaths,
  neededLibraries,
  packageFolder,
  statedLicences,
} from "../../../../scripts/third-party-notices.mjs";

describe("packageFolder", () => {
  it.each([
    ["/p/node_modules/katex/dist/katex.mjs", "/p/node_modules/katex"],
    ["/p/node_modules/@lezer/common/dist/index.js", "/p/node_modules/@lezer/common"],
    ["/p/node_modules/a/node_modules/d3-path/src/path.js", "/p/node_modules/a/node_modules/d3-path"],
    ["\0/p/node_modules/marked/lib/marked.esm.js?worker&url", "/p/node_modules/marked"],
    ["/p/node_modules/katex/dist/fonts/KaTeX_Main-Regular.woff2", "/p/node_modules/katex"],
    ["/p/src/app/main.js", null],
    ["/p/node_modules/@scope", null],
    ["\0vite/preload-helper.js", null],
  ])("%s", (id, folder) => {
    expect(packageFolder(id)).toBe(folder);
  });
});

it("reads the needed libraries and where the loader finds them", () => {
  const readelf = ` 0x0000000000000001 (NEEDED)             Shared library: [libcurl.so.4]
 0x0000000000000001 (NEEDED)             Shared library: [libc.so.6]
 0x000000000000000e (RUNPATH)            Library runpath: [/opt]`;
  expect(neededLibraries(readelf)).toEqual(["libcurl.so.4", "libc.so.6"]);
  const ldd = `\tlinux-vdso.so.1 (0x00007ffd)
\tlibcurl.so.4 => /lib/x86_64-linux-gnu/libcurl.so.4 (0x00007f)
\tlibmissing.so.1 => not found
\t/lib64/ld-linux-x86-64.so.2 (0x00007f)`;
  expect([...loaderPaths(ldd)]).toEqual([["libcurl.so.4", "/lib/x86_64-linux-gnu/libcurl.so.4"]]);
});

it("lists the licences a copyright file states, once each, in order", () => {
  const copyright = `Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/

Files: *
License: curl

Files: lib/x.c
License: BSD-3-clause

License: curl
 Permission to use…
License:
 no name`;
  expect(statedLicences(copyright)).toEqual(["curl", "BSD-3-clause"]);
  expect(statedLicences("This package was debianized by someone.")).toEqual([]);
});
