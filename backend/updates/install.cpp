#include "updates/install.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "base/confined_dir.h"
#include "base/paths.h"
#include "base/system_error.h"
#include "updates/extract.h"
#include "updates/verify.h"
#include "updates/version.h"

namespace nolu::updates {
namespace {

std::atomic<bool> failMove{false};

Error prefixed(const char* prefix, const Error& error) {
  if (isCancellation(error)) return error;
  return fail(prefix + error.message);
}

Error systemError(const std::string& what, int err) { return nolu::systemError(err, what + ": "); }

// The work directory of one installation, removed with everything in it.
class WorkDir {
 public:
  ~WorkDir() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  Status create(const std::string& bundle) {
    std::string pattern =
        paths::join(paths::dir(bundle), "." + paths::base(bundle) + ".update-XXXXXX");
    char* made = ::mkdtemp(pattern.data());
    if (!made) return systemError("cannot write next to the app", errno);
    path_ = made;
    return {};
  }

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return paths::join(path_, name); }

 private:
  std::string path_;
};

// Empties the work directory's "app" (or makes it).
Status freshAppDir(const std::string& app) {
  std::error_code ec;
  std::filesystem::remove_all(app, ec);
  if (ec) return fail("cannot clear " + app + ": " + ec.message());
  if (::mkdir(app.c_str(), 0755) != 0) return systemError("cannot write next to the app", errno);
  return {};
}

bool endsWithApp(const std::string& name) {
  constexpr std::string_view suffix = ".app";
  return name.size() > suffix.size() &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The one bundle directory in app, with the feed's version.
Result<std::string> newBundle(const std::string& app, const std::string& version) {
  struct Closer {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, Closer> dir(::opendir(app.c_str()));
  if (!dir) return systemError("cannot read the unpacked update", errno);
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir.get())) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  if (names.size() != 1 || !endsWithApp(names.front())) return fail(kNoBundle);
  const std::string bundle = paths::join(app, names.front());
  struct stat st {};
  if (::lstat(bundle.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail(kNoBundle);
  auto stated = bundleVersion(bundle);
  if (!stated) return stated.error();
  if (*stated != version) {
    return fail("the update's bundle holds version " + *stated + ", not " + version);
  }
  return bundle;
}

// Puts fresh in bundle's place; the old bundle comes back when that fails.
Status swap(const std::string& fresh, const std::string& bundle) {
  const std::string old = paths::join(
      paths::dir(bundle), "." + paths::base(bundle) + ".old-" + std::to_string(::getpid()));
  if (::rename(bundle.c_str(), old.c_str()) != 0) {
    return systemError("cannot move the app aside", errno);
  }
  const int moved = failMove.load() ? (errno = EIO, -1) : ::rename(fresh.c_str(), bundle.c_str());
  if (moved != 0) {
    const int err = errno;
    if (::rename(old.c_str(), bundle.c_str()) != 0) {
      std::fprintf(stderr, "nolu: cannot move %s back to %s: %s\n", old.c_str(), bundle.c_str(),
                   std::strerror(errno));
    }
    return systemError("cannot move the new app into place", err);
  }
  std::error_code ignored;
  std::filesystem::remove_all(old, ignored);
  return {};
}

Status installFrom(const Descriptor& descriptor, const Feed& feed, const std::string& bundle,
                   const CancelToken& cancel, const Progress& progress,
                   const DeltaApplier& applyDelta) {
  auto key = decodePublicKey(descriptor.publicKey);
  if (!key) return key.error();
  struct stat st {};
  if (::lstat(bundle.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return fail("the running app is not at " + bundle);
  }
  WorkDir work;
  if (Status s = work.create(bundle); !s) return s;
  const std::string app = work / "app";
  const std::string agent = userAgent(descriptor);

  const Delta* delta = nullptr;
  for (const Delta& d : feed.deltas) {
    if (d.from == descriptor.version) {
      delta = &d;
      break;
    }
  }
  if (delta && applyDelta) {
    const std::string file = work / "delta.tar.gz";
    Result<std::string> built = [&]() -> Result<std::string> {
      if (Status s = freshAppDir(app); !s) return s.error();
      if (Status s = downloadPackage(delta->package, *key, file, agent, cancel, progress); !s) {
        return s.error();
      }
      if (Status s = applyDelta(file, bundle, app, cancel); !s) return s.error();
      return newBundle(app, feed.version);
    }();
    if (built) return swap(*built, bundle);
    if (cancel.cancelled()) return fail(kCancelled);
    std::fprintf(stderr, "nolu: the update's delta failed, using the full package: %s\n",
                 built.message().c_str());
    ::unlink(file.c_str());
  }

  if (Status s = freshAppDir(app); !s) return s;
  const std::string package = work / "update.tar.gz";
  if (Status s = downloadPackage(feed.full, *key, package, agent, cancel, progress); !s) return s;
  if (Status s = extractArchive(package, app, cancel); !s) return s;
  auto fresh = newBundle(app, feed.version);
  if (!fresh) return fresh.error();
  if (cancel.cancelled()) return fail(kCancelled);
  return swap(*fresh, bundle);
}

}  // namespace

Result<std::string> bundleVersion(const std::string& bundle) {
  const Error missing = fail("the update's bundle does not state its version");
  UniqueFd dir(::open(bundle.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return missing;
  UniqueFd contents(
      ::openat(dir.get(), "Contents", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!contents) return missing;
  UniqueFd file(
      ::openat(contents.get(), "version", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return missing;
  char buffer[257];
  const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
  if (n <= 0 || n == static_cast<ssize_t>(sizeof buffer)) return missing;
  std::string_view text(buffer, static_cast<std::size_t>(n));
  constexpr std::string_view kSpace = " \t\r\n";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return missing;
  return std::string(text.substr(first, text.find_last_not_of(kSpace) - first + 1));
}

Result<std::optional<Release>> checkFeed(const Descriptor& descriptor, const CancelToken& cancel) {
  auto body = fetchText(feedUrl(descriptor), kMaxFeedBytes, userAgent(descriptor), cancel);
  if (!body) return prefixed(kCheckPrefix, body.error());
  auto feed = decodeFeed(*body);
  if (!feed) return prefixed(kCheckPrefix, feed.error());
  if (compareVersions(feed->version, descriptor.version) <= 0) {
    return std::optional<Release>();
  }
  Release release{feed->version, feed->notes, feed->date, std::move(*feed)};
  return std::optional<Release>(std::move(release));
}

Status install(const Descriptor& descriptor, const Feed& feed, const std::string& bundle,
               const CancelToken& cancel, const Progress& progress,
               const DeltaApplier& applyDelta) {
  Status s = installFrom(descriptor, feed, bundle, cancel, progress, applyDelta);
  if (!s) return prefixed(kInstallPrefix, s.error());
  return {};
}

namespace install_testing {

void failMovingNewBundle(bool fail) { failMove.store(fail); }

}  // namespace install_testing

}  // namespace nolu::updates
