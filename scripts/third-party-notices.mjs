#!/usr/bin/env node
// The third-party notices, made from what the build really ships.
//
// The page's part comes from Vite's module graph: thirdPartyPagePlugin() sees
// every module of the page and its workers, maps each file under
// node_modules to its package, and writes THIRD_PARTY_NOTICES.md into the
// page (so the browser preview has it too). The program's part comes from the
// linked executable: the libraries it names as needed (readelf -d), found
// where the loader finds them (ldd), their Debian packages (dpkg -S) and
// those packages' copyright files.
//
//   node scripts/third-party-notices.mjs --page frontend/dist/THIRD_PARTY_NOTICES.md \
//     --binary build/release/nolu --out build/release/THIRD_PARTY_NOTICES.md
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, readdirSync, realpathSync, writeFileSync, renameSync } from "node:fs";
import path from "node:path";

export const NOTICES_FILE = "THIRD_PARTY_NOTICES.md";
const PAGE_HEADING = "## 页面中打包的 npm 包";
const LICENCE_FILE = /^(licen[cs]e|copying)([.-].*)?$/i;

// The package folder a module file lies in, or null outside node_modules.
// "…/node_modules/@scope/name/dist/x.js?worker" → "…/node_modules/@scope/name".
export function packageFolder(moduleId) {
  const file = moduleId.replace(/^\0+/, "").replace(/[?#].*$/, "");
  const marker = "/node_modules/";
  const at = file.lastIndexOf(marker);
  if (at < 0) return null;
  const parts = file.slice(at + marker.length).split("/");
  const depth = parts[0].startsWith("@") ? 2 : 1;
  if (parts.length <= depth) return null;
  return file.slice(0, at + marker.length) + parts.slice(0, depth).join("/");
}

function licenceTexts(folder) {
  const names = readdirSync(folder)
    .filter((name) => LICENCE_FILE.test(name))
    .sort();
  return names.map((name) => readFileSync(path.join(folder, name), "utf8").trim());
}

export function mitText(holder) {
  return `MIT License

Copyright (c) ${holder}

Permission is hereby granted, free of charge, to any person obtaining a copy
of this software and associated documentation files (the "Software"), to deal
in the Software without restriction, including without limitation the rights
to use, copy, modify, merge, publish, distribute, sublicense, and/or sell
copies of the Software, and to permit persons to whom the Software is
furnished to do so, subject to the following conditions:

The above copyright notice and this permission notice shall be included in all
copies or substantial portions of the Software.

THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR
IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY,
FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE
AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER
LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM,
OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE
SOFTWARE.`;
}

// One package's record: name, version, licence and the full licence text.
export function packageRecord(folder) {
  const manifest = JSON.parse(readFileSync(path.join(folder, "package.json"), "utf8"));
  const licence = typeof manifest.license === "string" ? manifest.license : (manifest.license?.type ?? "");
  let texts = licenceTexts(folder);
  // A package may ship without its licence file; an MIT one then gets the
  // standard text with the author its package.json names.
  if (!texts.length && licence === "MIT" && manifest.author) {
    const author = typeof manifest.author === "string" ? manifest.author : manifest.author.name;
    texts = [`（该包未附带许可证文件；以下为标准 MIT 许可证文本，版权人取自其 package.json。）\n\n${mitText(author)}`];
  }
  if (!texts.length) throw new Error(`${manifest.name}: no licence file in ${folder}`);
  return { name: manifest.name, version: manifest.version, licence, texts };
}

function fence(text) {
  const longest = Math.max(2, ...(text.match(/`+/g) ?? []).map((run) => run.length));
  const ticks = "`".repeat(longest + 1);
  return `${ticks}text\n${text}\n${ticks}`;
}

// The page's part of the notices, packages in name order.
export function pageNotices(records) {
  const sorted = [...records].sort((a, b) => a.name.localeCompare(b.name));
  const sections = sorted.map(
    (r) => `### ${r.name} ${r.version}\n\n许可证：${r.licence || "见下文"}\n\n${r.texts.map(fence).join("\n\n")}`,
  );
  return `${PAGE_HEADING}\n\n${sections.join("\n\n")}\n`;
}

// Collects the packages of every module that ends up in the page or one of its
// workers, and writes the page's notices beside the page.
export function thirdPartyPagePlugin() {
  const folders = new Set();
  const collect = {
    name: "nolu-third-party-modules",
    generateBundle(_options, bundle) {
      for (const output of Object.values(bundle)) {
        const ids =
          output.type === "chunk"
            ? (output.moduleIds ?? Object.keys(output.modules))
            : [...(output.originalFileNames ?? [])];
        for (const id of ids) {
          const folder = packageFolder(id);
          if (folder) folders.add(folder);
        }
      }
    },
  };
  const write = {
    ...collect,
    name: "nolu-third-party-notices",
    generateBundle(options, bundle) {
      collect.generateBundle.call(this, options, bundle);
      // One record per name and version, however often it is installed.
      const records = [...new Map([...folders].map(packageRecord).map((r) => [`${r.name}@${r.version}`, r])).values()];
      this.emitFile({ type: "asset", fileName: NOTICES_FILE, source: pageNotices(records) });
    },
  };
  // Workers are bundled first, by their own builds: they only collect.
  return { page: write, worker: collect };
}

// ---- the program's libraries ------------------------------------------------

function run(command, args) {
  return execFileSync(command, args, { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
}

// The sonames the executable names as needed.
export function neededLibraries(readelfOutput) {
  return [...readelfOutput.matchAll(/\(NEEDED\)\s+Shared library: \[([^\]]+)\]/g)].map((m) => m[1]);
}

// soname → path, as the loader resolves them.
export function loaderPaths(lddOutput) {
  const paths = new Map();
  for (const m of lddOutput.matchAll(/^\s*(\S+) => (\/\S+)/gm)) paths.set(m[1], m[2]);
  return paths;
}

// The Debian package that owns a file; the merged /usr means dpkg may know it
// under either spelling.
function owningPackage(file) {
  const candidates = new Set([file, realpathSync(file)]);
  for (const c of [...candidates]) {
    candidates.add(c.startsWith("/usr/") ? c.slice(4) : `/usr${c}`);
  }
  for (const candidate of candidates) {
    try {
      const line = run("dpkg", ["-S", candidate]).split("\n")[0];
      return line.slice(0, line.indexOf(": ")).split(":")[0];
    } catch {
      // not this spelling
    }
  }
  throw new Error(`no Debian package owns ${file}`);
}

// The licence names a machine-readable copyright file states, in order.
export function statedLicences(copyright) {
  const names = [];
  for (const m of copyright.matchAll(/^License:[ \t]*(\S[^\n]*)$/gm)) {
    const name = m[1].trim();
    if (!names.includes(name)) names.push(name);
  }
  return names;
}

function libraryNotices(binary) {
  const needed = neededLibraries(run("readelf", ["-d", binary]));
  const paths = loaderPaths(run("ldd", [binary]));
  const packages = new Map();
  for (const soname of needed) {
    const file = paths.get(soname);
    if (!file) throw new Error(`the loader does not find ${soname}`);
    const name = owningPackage(file);
    if (!packages.has(name)) packages.set(name, []);
    packages.get(name).push(soname);
  }
  const sections = [...packages.keys()].sort().map((name) => {
    const version = run("dpkg-query", ["-W", "-f=${Version}", name]).trim();
    const copyrightFile = `/usr/share/doc/${name}/copyright`;
    if (!existsSync(copyrightFile)) throw new Error(`${name}: no ${copyrightFile}`);
    const copyright = readFileSync(copyrightFile, "utf8").trim();
    const licences = statedLicences(copyright);
    return (
      `### ${name} ${version}\n\n链接的库：${packages.get(name).join("、")}\n\n` +
      `许可证：${licences.length ? licences.join("；") : "见下文"}\n\n${fence(copyright)}`
    );
  });
  return `## 程序链接的 C/C++ 库（Debian 软件包）\n\n${sections.join("\n\n")}\n`;
}

function main(argv) {
  const options = {};
  for (let i = 0; i < argv.length; i += 2) options[argv[i].replace(/^--/, "")] = argv[i + 1];
  if (!options.page || !options.binary || !options.out) {
    throw new Error("usage: third-party-notices.mjs --page FILE --binary FILE --out FILE");
  }
  const page = readFileSync(options.page, "utf8");
  if (!page.startsWith(PAGE_HEADING)) throw new Error(`${options.page} is not the page's notices`);
  const text =
    "# 静笺（Nolu）第三方声明\n\n静笺使用了下列第三方软件，它们各自的许可证全文如下。\n\n" +
    `${page}\n${libraryNotices(options.binary)}`;
  const temporary = `${options.out}.tmp`;
  writeFileSync(temporary, text);
  renameSync(temporary, options.out);
}

if (process.argv[1] && realpathSync(process.argv[1]) === realpathSync(new URL(import.meta.url).pathname)) {
  main(process.argv.slice(2));
}
