#!/usr/bin/env node
// Makes a signed update from a laid-out bundle: the package (a tar archive,
// gzip-compressed, whose top level holds the one bundle directory) and the
// feed document that announces it.
//
//   node scripts/package-update.mjs --app build/release/Nolu.app \
//     --key secret.pem --base-url https://updates.example/nolu --out dist-update \
//     [--notes notes.md] [--date 2026-12-17T05:00:00Z]
//
// --key is the publisher's Ed25519 secret key in PEM (PKCS #8). The version is
// the bundle's Contents/version. The package is written as Nolu-<version>.tar.gz
// and the feed as update-linux-amd64.json, both in --out; the feed's url is
// --base-url, "/", and the package's name, so both files are published side by
// side. The signature is Ed25519 over the package's SHA-256 digest, in
// standard Base64.
import { execFileSync } from "node:child_process";
import { createHash, createPrivateKey, sign } from "node:crypto";
import { mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";
import { parseArgs } from "node:util";

export const feedFileName = "update-linux-amd64.json";

// Signs the file's SHA-256 digest with the PEM secret key.
export function signPackage(file, secretKeyPem) {
  const digest = createHash("sha256").update(readFileSync(file)).digest();
  return sign(null, digest, createPrivateKey(secretKeyPem)).toString("base64");
}

export function packageUpdate({ app, key, baseUrl, out, notes, date }) {
  const bundle = path.resolve(app);
  if (!bundle.endsWith(".app") || !statSync(path.join(bundle, "Contents", "MacOS")).isDirectory()) {
    throw new Error(`${app}: not a bundle (a directory ending in .app with Contents/MacOS)`);
  }
  const version = readFileSync(path.join(bundle, "Contents", "version"), "utf8").trim();
  if (!version) throw new Error(`${app}: Contents/version is empty`);
  mkdirSync(out, { recursive: true });
  const name = `Nolu-${version}.tar.gz`;
  const archive = path.resolve(out, name);
  execFileSync("tar", [
    "--create", "--gzip", "--file", archive, "--owner=0", "--group=0", "--numeric-owner", "--sort=name",
    "--directory", path.dirname(bundle), path.basename(bundle),
  ]);
  const feed = {
    version,
    ...(notes !== undefined && { notes }),
    ...(date !== undefined && { date }),
    url: `${baseUrl.replace(/\/+$/, "")}/${name}`,
    size: statSync(archive).size,
    signature: signPackage(archive, readFileSync(key)),
  };
  const feedFile = path.resolve(out, feedFileName);
  writeFileSync(feedFile, JSON.stringify(feed, null, 2) + "\n");
  return { archive, feedFile, feed };
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const { values } = parseArgs({
    options: {
      app: { type: "string" },
      key: { type: "string" },
      "base-url": { type: "string" },
      out: { type: "string" },
      notes: { type: "string" },
      date: { type: "string" },
    },
  });
  for (const needed of ["app", "key", "base-url", "out"]) {
    if (!values[needed]) {
      console.error(`package-update: --${needed} is needed`);
      process.exit(2);
    }
  }
  const made = packageUpdate({
    app: values.app,
    key: values.key,
    baseUrl: values["base-url"],
    out: values.out,
    notes: values.notes === undefined ? undefined : readFileSync(values.notes, "utf8"),
    date: values.date,
  });
  console.log(`${made.archive}\n${made.feedFile}`);
}
