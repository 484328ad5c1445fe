// Request paths and headers for the localasset scheme against a tree whose
// served folder is full of links that lead out. Whatever the input:
//   - nothing outside the served folder is opened (inotify watches the
//     directories beside it and reports every open and read there);
//   - no answer carries a byte of the files outside;
//   - every refusal is the one not-found answer;
//   - a whole-file answer is exactly one of the files inside;
//   - every descriptor opened for a request is closed once it is answered.
//
// Input: one byte of choices (method, lookup, token), then the path after the
// token prefix (a first line starting with "!" is a whole URL instead), then
// one "Name: value" header per line.
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "assets/assets.h"

namespace {

namespace fs = std::filesystem;
using nolu::ConfinedDir;

constexpr char kToken[] = "QRSTUVWXYZ234567ABCDEFGHIJ";
constexpr char kMarker[] = "OUTSIDE";

std::string base;
std::string root;
std::set<std::string> inside;
int watcher = -1;
int outsideWatches[2] = {-1, -1};
int baseWatch = -1;

[[noreturn]] void violation(const std::string& what) {
  std::fprintf(stderr, "asset_fuzzer: %s\n", what.c_str());
  std::abort();
}

void write(const std::string& relative, const std::string& bytes) {
  const fs::path p = fs::path(base) / relative;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

void link(const std::string& target, const std::string& relative) {
  if (::symlink(target.c_str(), (base + "/" + relative).c_str()) != 0)
    violation("cannot make " + relative);
}

void insideFile(const std::string& relative, const std::string& bytes) {
  write("root/" + relative, bytes);
  inside.insert(bytes);
}

void removeTree() {
  std::error_code ignored;
  fs::remove_all(base, ignored);
}

// base/
//   secret.png, outside/{a,secret}.png, outside/sub/c.png     all hold kMarker
//   root/                                                    the served folder
//     a.png b.gif c.svg IMG.PNG "sp ace.png" sub/c.png sub/deeper/d.webp
//     links inside:  in.png -> sub/c.png, subin -> sub, dot -> ., sub/up.png -> ../a.png
//     links out:     up.png -> ../secret.png, abs.png -> <base>/secret.png,
//                    out -> ../outside, parent -> .., sub/out.png -> ../../outside/a.png,
//                    sub/parent -> ../.., chain.png -> in-chain.png -> up.png
//     others:        notes.md, pic.bmp, dir.png/, fifo.png, loop.png -> loop.png,
//                    over.png (20 MiB + 1, sparse)
void setUp() {
  char pattern[] = "/tmp/nolu-asset-fuzz-XXXXXX";
  if (!::mkdtemp(pattern)) violation("mkdtemp failed");
  base = fs::canonical(pattern).string();
  root = base + "/root";
  std::atexit(removeTree);

  write("secret.png", std::string(kMarker) + "-beside");
  write("outside/a.png", std::string(kMarker) + "-a");
  write("outside/secret.png", std::string(kMarker) + "-secret");
  write("outside/sub/c.png", std::string(kMarker) + "-c");

  insideFile("a.png", "inside a.png: 0123456789abcdefghijklmnopqrstuvwxyz");
  insideFile("b.gif", "GIF89a inside");
  insideFile("c.svg", "<svg/>");
  insideFile("IMG.PNG", "upper case");
  insideFile("sp ace.png", "spaced");
  insideFile("sub/c.png", "inside sub/c.png");
  insideFile("sub/deeper/d.webp", "RIFF deeper");
  insideFile("empty.png", "");
  link("sub/c.png", "root/in.png");
  link("sub", "root/subin");
  link(".", "root/dot");
  link("../a.png", "root/sub/up.png");
  link("../secret.png", "root/up.png");
  link(base + "/secret.png", "root/abs.png");
  link("../outside", "root/out");
  link("..", "root/parent");
  link("../../outside/a.png", "root/sub/out.png");
  link("../..", "root/sub/parent");
  link("in-chain.png", "root/chain.png");
  link("up.png", "root/in-chain.png");
  link("loop.png", "root/loop.png");
  write("root/notes.md", "# notes");
  write("root/pic.bmp", "BM");
  fs::create_directories(root + "/dir.png");
  ::mkfifo((root + "/fifo.png").c_str(), 0644);
  {
    const int fd = ::open((root + "/over.png").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 || ::ftruncate(fd, nolu::kMaxAssetBytes + 1) != 0) violation("cannot make over.png");
    ::close(fd);
  }

  watcher = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watcher < 0) violation("inotify_init1 failed");
  const uint32_t mask = IN_OPEN | IN_ACCESS;
  outsideWatches[0] = ::inotify_add_watch(watcher, (base + "/outside").c_str(), mask);
  outsideWatches[1] = ::inotify_add_watch(watcher, (base + "/outside/sub").c_str(), mask);
  baseWatch = ::inotify_add_watch(watcher, base.c_str(), mask);
  if (outsideWatches[0] < 0 || outsideWatches[1] < 0 || baseWatch < 0)
    violation("inotify_add_watch failed");
}

// Fails on any open or read of something outside the served folder since the
// last call.
void checkNothingOutsideWasOpened() {
  alignas(inotify_event) char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(watcher, buffer, sizeof buffer);
    if (n <= 0) return;
    for (ssize_t i = 0; i < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + i);
      const std::string name = e->len ? std::string(e->name) : std::string();
      // Beside the served folder only the folder itself may be touched.
      const bool allowed = e->wd == baseWatch && name == "root";
      if (!allowed) {
        violation("opened outside the served folder: watch " + std::to_string(e->wd) + " name '" +
                  name + "'");
      }
      i += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
}

int openDescriptors() {
  int count = 0;
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return -1;
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] != '.') ++count;
  }
  ::closedir(d);
  return count;
}

std::string_view line(std::string_view& rest) {
  const std::size_t nl = rest.find('\n');
  const std::string_view first = rest.substr(0, nl);
  rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
  return first;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr const char* kMethods[] = {"GET",  "GET",  "GET", "HEAD",
                                             "HEAD", "POST", "get", ""};
  const uint8_t choices = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

  nolu::shell::SchemeRequest request;
  request.method = kMethods[choices & 7];
  const auto how =
      (choices >> 3) & 1 ? ConfinedDir::Resolution::walk : ConfinedDir::Resolution::kernel;
  std::string token = kToken;
  if (((choices >> 4) & 3) == 2) token.clear();
  if (((choices >> 4) & 3) == 3) token = "ZZZZZZZZZZZZZZZZZZZZZZZZZZ";

  const std::string_view path = line(rest);
  if (!path.empty() && path.front() == '!') {
    request.url = std::string(path.substr(1));
  } else {
    request.url = std::string("localasset://localhost/") + kToken + "/" + std::string(path);
  }
  while (!rest.empty()) {
    const std::string_view header = line(rest);
    const std::size_t colon = header.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = header.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    request.headers.emplace_back(std::string(header.substr(0, colon)), std::string(value));
  }

  const int before = openDescriptors();
  int status;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool hasBody;
  {
    nolu::shell::SchemeResponse response = nolu::serveAsset(request, root, token, how);
    status = response.status;
    headers = response.headers;
    hasBody = response.body != nullptr;
    if (response.body) {
      char buffer[4096];
      for (std::int64_t n; (n = response.body->read(buffer, sizeof buffer)) > 0;) {
        body.append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  if (openDescriptors() != before) violation("a descriptor stayed open after the answer");
  checkNothingOutsideWasOpened();

  if (body.find(kMarker) != std::string::npos)
    violation("served bytes from outside: " + request.url);
  switch (status) {
    case 200:
    case 206:
    case 304:
    case 405:
    case 412:
    case 416:
      break;
    case 404: {
      const std::vector<std::pair<std::string, std::string>> expected = {
          {"X-Content-Type-Options", "nosniff"},
          {"Content-Security-Policy", "default-src 'none'; sandbox"},
          {"Cache-Control", "no-store"},
          {"Content-Type", "text/plain; charset=utf-8"},
      };
      if (headers != expected) violation("a refusal with other headers: " + request.url);
      if (request.method == "GET" && body != "404 page not found\n")
        violation("a refusal with another body");
      break;
    }
    default:
      violation("unexpected status " + std::to_string(status));
  }
  if (status == 200 && request.method == "GET" && !inside.count(body)) {
    violation("a whole answer that is no file inside: " + request.url);
  }
  if (request.method == "HEAD" && hasBody) violation("HEAD answered with a body");
  return 0;
}
