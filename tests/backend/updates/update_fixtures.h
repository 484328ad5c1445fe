// Helpers of the updater's tests: a loopback HTTP server with canned
// responses, tar.gz archives written entry by entry, signing keys, and a
// snapshot of a directory tree to tell whether anything in it changed.
#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace nolu::testing {

struct CannedResponse {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The Content-Length announced; the body's own length when none.
  std::optional<std::int64_t> contentLength;
  // Sends the body, then keeps sending filler in small pieces until the
  // client goes away or the server stops.
  bool trickle = false;
};

inline CannedResponse ok(std::string body) {
  CannedResponse r;
  r.body = std::move(body);
  return r;
}

struct SeenRequest {
  std::string path;
  std::string userAgent;
};

// An HTTP/1.1 server on 127.0.0.1 with a port of its own, answering one
// connection at a time on a thread of its own. Unknown paths get 404.
class LoopbackServer {
 public:
  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  void serve(const std::string& path, CannedResponse response);
  // A 302 from path to location.
  void redirect(const std::string& path, const std::string& location);
  std::string url(const std::string& path) const;
  std::vector<SeenRequest> requests() const;

 private:
  void run();
  void answer(int client);

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::map<std::string, CannedResponse> responses_;
  std::vector<SeenRequest> seen_;
  std::thread thread_;
};

struct ArchiveEntry {
  enum class Kind { file, directory, symlink, hardlink, fifo };
  std::string name;
  Kind kind = Kind::file;
  std::string data;  // a file's content, or a link's target
  mode_t mode = 0644;
};

inline ArchiveEntry file(std::string name, std::string content, mode_t mode = 0644) {
  return {std::move(name), ArchiveEntry::Kind::file, std::move(content), mode};
}
inline ArchiveEntry directory(std::string name) {
  return {std::move(name), ArchiveEntry::Kind::directory, "", 0755};
}
inline ArchiveEntry symlink(std::string name, std::string target) {
  return {std::move(name), ArchiveEntry::Kind::symlink, std::move(target), 0777};
}

// Writes entries as a pax tar archive, compressed with gzip unless told not to.
void writeArchive(const std::string& path, const std::vector<ArchiveEntry>& entries,
                  bool gzip = true);

// The entries of a bundle "<name>" that states version.
std::vector<ArchiveEntry> bundleEntries(const std::string& name, const std::string& version,
                                        const std::string& executable = "new program");

// An Ed25519 key pair made for one test.
class SigningKey {
 public:
  SigningKey();
  std::string publicBase64() const;
  // Base64 signature over the SHA-256 digest of bytes.
  std::string sign(const std::string& bytes) const;

 private:
  std::array<unsigned char, 32> public_{};
  std::array<unsigned char, 64> secret_{};
};

// Every entry under root (not following links), with its type, permission
// bits, and content or link target, one line each in name order.
std::string treeSnapshot(const std::string& root);

// Lays out a running bundle at dir/name stating version.
void makeBundle(const std::string& dir, const std::string& name, const std::string& version);

}  // namespace nolu::testing
