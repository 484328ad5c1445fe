// Makes the update end-to-end test's settings in a build directory, once:
//   update-key.pem        the Ed25519 secret key (PKCS #8) the test signs with
//   update-settings.h     the feed URL and the public key, for the test copies
//   update-settings.json  the same for the test: { url, publicKey, secretKey }
// An existing key is kept, so rebuilding does not invalidate packages made
// before; the URL is written again each time.
//
// node make-key.mjs <dir> <feed base URL>
import { createPrivateKey, createPublicKey, generateKeyPairSync } from "node:crypto";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";

const [dir, url] = process.argv.slice(2);
if (!dir || !url) {
  console.error("usage: make-key.mjs <dir> <feed base URL>");
  process.exit(2);
}
mkdirSync(dir, { recursive: true });
const secretKey = path.join(dir, "update-key.pem");
if (!existsSync(secretKey)) {
  const { privateKey } = generateKeyPairSync("ed25519");
  writeFileSync(secretKey, privateKey.export({ type: "pkcs8", format: "pem" }), { mode: 0o600 });
}
const publicKey = createPublicKey(createPrivateKey(readFileSync(secretKey)))
  .export({ type: "spki", format: "der" })
  .subarray(-32)
  .toString("base64");

writeFileSync(
  path.join(dir, "update-settings.h"),
  `// Made by tests/e2e/update/make-key.mjs for the update end-to-end test.\n` +
    `#define NOLU_UPDATE_URL ${JSON.stringify(url)}\n` +
    `#define NOLU_UPDATE_PUBLIC_KEY ${JSON.stringify(publicKey)}\n`,
);
writeFileSync(path.join(dir, "update-settings.json"), JSON.stringify({ url, publicKey, secretKey }, null, 2) + "\n");
