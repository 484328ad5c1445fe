/*
 * Gives the updater's tests a local HTTP endpoint, release archives, signatures and bundle trees
 * to work on. The server's constructor binds a port and starts a thread that accepts connections
 * one after another; each one is answered from a table that the test fills in from its own thread,
 * so one mutex guards both that table and the log of requests seen. On the archive side, a list of
 * entries describing a new bundle is written out as a tar file whose bytes can then be signed. An
 * "old" bundle can be laid out on disk, and a textual snapshot of a tree taken before and after an
 * update can be compared as plain strings.
 */
#include "update_fixtures.h"

#include <archive.h>
#include <archive_entry.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace nolu::testing {

namespace fs = std::filesystem;

LoopbackServer::LoopbackServer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("socket failed");
  // The port stays zero, so the kernel picks a free one and test processes running side by side do
  // not collide. getsockname then overwrites addr with the port chosen.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The destructor does not run for an object whose constructor throws, so the failure branch
  // closes the socket itself.
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(listener_);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
  // Started last: run() uses listener_ as soon as the thread begins.
  thread_ = std::thread([this] { run(); });
}

LoopbackServer::~LoopbackServer() {
  // The flag ends both the accept loop and a trickling response. The join comes before the close
  // so that the thread cannot poll a descriptor number that has been closed and perhaps reused.
  stop_ = true;
  thread_.join();
  ::close(listener_);
}

void LoopbackServer::serve(const std::string& path, CannedResponse response) {
  // Replaces an earlier response for the same path. A request already being answered keeps the old
  // one, because answer() works on a copy.
  std::lock_guard lock(mu_);
  responses_[path] = std::move(response);
}

void LoopbackServer::redirect(const std::string& path, const std::string& location) {
  CannedResponse r;
  r.status = 302;
  r.reason = "Found";
  r.headers.emplace_back("Location", location);
  // serve() takes the lock, so this method must not hold it: mu_ is not recursive.
  serve(path, std::move(r));
}

std::string LoopbackServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<SeenRequest> LoopbackServer::requests() const {
  std::lock_guard lock(mu_);
  return seen_;
}

void LoopbackServer::run() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    // The 20 ms limit bounds how long an idle server takes to notice stop_. A timeout and a failed
    // poll both just go round again.
    if (::poll(&p, 1, 20) <= 0) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    answer(client);
    ::close(client);
  }
}

namespace {

// send() may accept fewer bytes than asked, so the loop continues from where it stopped.
// MSG_NOSIGNAL turns a vanished client into an error return; without it SIGPIPE would kill the
// test process. An empty string succeeds without sending.
bool sendAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

void LoopbackServer::answer(int client) {
  // Limits each recv to five seconds, so that a client which connects and stays silent cannot hold
  // up the single server thread, and with it the destructor's join, for good.
  timeval timeout{5, 0};
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string request;
  char buffer[4096];
  // Reads up to the blank line that ends the headers; the size limit stops a client that never
  // sends one.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  SeenRequest seen;
  const auto firstSpace = request.find(' ');
  const auto secondSpace = request.find(' ', firstSpace + 1);
  // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so two characters from 4 give "/a". A query
  // string stays part of the path and of the lookup.
  seen.path = request.substr(firstSpace + 1, secondSpace - firstSpace - 1);
  const auto ua = request.find("\r\nUser-Agent: ");
  if (ua != std::string::npos) {
    // 14 is the length of the searched text, its leading line break included.
    const auto start = ua + 14;
    seen.userAgent = request.substr(start, request.find("\r\n", start) - start);
  }
  CannedResponse response;
  {
    // The request is logged before any reply is sent, so a client that has its answer also finds
    // its request in requests(). The response is copied out so that the lock is free during
    // sending, which for a trickling response may go on until the server stops.
    std::lock_guard lock(mu_);
    seen_.push_back(seen);
    const auto it = responses_.find(seen.path);
    if (it == responses_.end()) {
      response.status = 404;
      response.reason = "Not Found";
      response.body = "not here";
    } else {
      response = it->second;
    }
  }
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
  // A test may announce a length that differs from the body: 2000000 announced over a 5-byte body
  // looks like a download cut short, since the connection then closes.
  const std::int64_t length =
      response.contentLength.value_or(static_cast<std::int64_t>(response.body.size()));
  head += "Content-Length: " + std::to_string(length) + "\r\nConnection: close\r\n";
  for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
  head += "\r\n";
  if (!sendAll(client, head) || !sendAll(client, response.body)) return;
  // Filler goes out at 64 bytes every 5 ms, at most about 12.8 kB a second.
  while (response.trickle && !stop_) {
    if (!sendAll(client, std::string(64, 'x'))) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void writeArchive(const std::string& path, const std::vector<ArchiveEntry>& entries, bool gzip) {
  archive* a = archive_write_new();
  // libarchive wants filter and format chosen before the archive is opened.
  if (gzip) archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) {
    throw std::runtime_error(archive_error_string(a));
  }
  for (const ArchiveEntry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, e.mode);
    switch (e.kind) {
      case ArchiveEntry::Kind::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        // A tar header carries the size ahead of the content, so it must be known before the
        // header is written.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        break;
      case ArchiveEntry::Kind::directory:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case ArchiveEntry::Kind::symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.data.c_str());
        break;
      case ArchiveEntry::Kind::hardlink:
        // A hard link is a regular entry that names an earlier path and has no content of its own,
        // hence the size of zero.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.data.c_str());
        archive_entry_set_size(entry, 0);
        break;
      case ArchiveEntry::Kind::fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
    }
    if (archive_write_header(a, entry) != ARCHIVE_OK) {
      throw std::runtime_error(archive_error_string(a));
    }
    if (e.kind == ArchiveEntry::Kind::file && !e.data.empty()) {
      archive_write_data(a, e.data.data(), e.data.size());
    }
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
}

std::vector<ArchiveEntry> bundleEntries(const std::string& name, const std::string& version,
                                        const std::string& executable) {
  // Parents come before their children, so the entries can be unpacked in order. The link's target
  // is relative to Contents/Resources and so leads to Contents/MacOS/nolu.
  return {
      directory(name),
      directory(name + "/Contents"),
      directory(name + "/Contents/MacOS"),
      file(name + "/Contents/MacOS/nolu", executable, 0755),
      file(name + "/Contents/version", version + "\n"),
      directory(name + "/Contents/Resources"),
      file(name + "/Contents/Resources/icon.png", "icon"),
      symlink(name + "/Contents/Resources/current", "../MacOS/nolu"),
  };
}

SigningKey::SigningKey() {
  // sodium_init returns 1 when the library is already initialised, so only a negative result is a
  // failure and several keys can be made in one process.
  if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
  crypto_sign_keypair(public_.data(), secret_.data());
}

namespace {

std::string base64(const unsigned char* bytes, std::size_t size) {
  // The computed length includes the terminating NUL: 32 bytes need 45, and the resize below
  // leaves the 44 characters of text.
  std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

}  // namespace

std::string SigningKey::publicBase64() const { return base64(public_.data(), public_.size()); }

std::string SigningKey::sign(const std::string& bytes) const {
  // What gets signed is the 32-byte digest, so a verifier has to hash the data first and check the
  // signature against that hash.
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, digest, sizeof digest, secret_.data());
  return base64(sig, sizeof sig);
}

std::string treeSnapshot(const std::string& root) {
  // Directory iteration has no defined order; the sorted map makes snapshots comparable.
  std::map<std::string, std::string> lines;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string path = it->path().string();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("lstat " + path);
    std::string line = std::to_string(st.st_mode) + " ";
    if (S_ISLNK(st.st_mode)) {
      line += "-> " + fs::read_symlink(it->path()).string();
    } else if (S_ISREG(st.st_mode)) {
      std::ifstream in(path, std::ios::binary);
      line += std::string(std::istreambuf_iterator<char>(in), {});
    }
    lines[fs::relative(it->path(), root).string()] = line;
  }
  std::string out;
  for (const auto& [name, line] : lines) out += name + " " + line + "\n";
  return out;
}

void makeBundle(const std::string& dir, const std::string& name, const std::string& version) {
  const fs::path bundle = fs::path(dir) / name;
  fs::create_directories(bundle / "Contents/MacOS");
  fs::create_directories(bundle / "Contents/Resources");
  // The temporary stream closes at the end of the statement, so the content is on file before the
  // mode changes. The "old" texts differ from those of bundleEntries, which lets a test tell which
  // bundle it finds.
  std::ofstream(bundle / "Contents/MacOS/nolu") << "old program";
  fs::permissions(bundle / "Contents/MacOS/nolu", fs::perms(0755));
  std::ofstream(bundle / "Contents/version") << version << "\n";
  std::ofstream(bundle / "Contents/Resources/icon.png") << "old icon";
  fs::create_symlink("../MacOS/nolu", bundle / "Contents/Resources/current");
}

}  // namespace nolu::testing
