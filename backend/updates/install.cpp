/*
 * Replaces an installed app bundle with the release a feed names, and tidies up after interrupted
 * attempts. An installation locks the bundle's folder, clears leftovers, and builds the new bundle
 * in a work folder beside the old one, from a matching delta if that works and else from the full
 * package. The new bundle is checked for its version and flushed to disk before it changes places
 * with the running one; that order keeps a usable app in place. Two flags and a watcher let tests
 * force failures and follow the steps.
 */
#include "updates/install.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "base/confined_dir.h"
#include "base/files.h"
#include "base/paths.h"
#include "base/system_error.h"
#include "updates/extract.h"
#include "updates/verify.h"
#include "updates/version.h"

namespace nolu::updates {
namespace {

// Makes the move into place fail with EIO. That is not one of the errors that lead to the two
// renames, so an exchange failing this way ends the swap.
std::atomic<bool> failMove{false};
std::atomic<bool> noExchange{false};

// Guards watcher, which a test may replace while an installation runs on another thread.
std::mutex watchMu;
std::function<void(install_testing::Step, const std::string&)> watcher;

void reached(install_testing::Step step, const std::string& path) {
  std::function<void(install_testing::Step, const std::string&)> fn;
  {
    std::lock_guard lock(watchMu);
    // The copy is called after the lock is released, so a watcher may call watch() itself without
    // a deadlock.
    fn = watcher;
  }
  if (fn) fn(step, path);
}

using install_testing::Step;

Error prefixed(const char* prefix, const Error& error) {
  // A prefix would change the text by which isCancellation recognises it.
  if (isCancellation(error)) return error;
  return fail(prefix + error.message);
}

Error systemError(const std::string& what, int err) { return nolu::systemError(err, what + ": "); }

// What an installation leaves beside bundle while it runs: its work folder
// and, where the bundle is swapped by two renames, the old bundle.
std::string workPrefix(const std::string& bundle) { return "." + paths::base(bundle) + ".update-"; }
// For a bundle named X.app the names begin ".X.app.update-" and ".X.app.old-". The sweep finds
// leftovers by these beginnings alone, so whatever creates such an entry must use them.
std::string oldPrefix(const std::string& bundle) { return "." + paths::base(bundle) + ".old-"; }

// The lock one installation holds on the folder of its bundle, so that
// another one (or a sweep) of the same bundle, in this process or another,
// keeps away from its work.
class InstallLock {
 public:
  // False when another holds it.
  Result<bool> take(const std::string& folder) {
    fd_ = UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd_) return systemError("cannot write next to the app", errno);
    // The lock belongs to this opening of the folder, so a second take() in the same process is
    // refused too. The kernel drops it when the handle closes, also when the process dies, and no
    // stale lock remains.
    if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) return true;
    // Held elsewhere is an answer, not an error: install() reports it, while sweep() quietly
    // leaves.
    if (errno == EWOULDBLOCK) return false;
    return systemError("cannot write next to the app", errno);
  }

 private:
  UniqueFd fd_;
};

// Removes the leftovers of interrupted installations beside bundle; the
// caller holds the lock.
void sweepLocked(const std::string& bundle) {
  const std::string folder = paths::dir(bundle);
  struct Closer {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  // Names are gathered first and handled once the listing is closed, as renaming and removing
  // entries would change the folder while it is being read.
  std::vector<std::string> stale;
  {
    std::unique_ptr<DIR, Closer> dir(::opendir(folder.c_str()));
    if (!dir) return;
    const std::string work = workPrefix(bundle);
    const std::string old = oldPrefix(bundle);
    while (const dirent* e = ::readdir(dir.get())) {
      const std::string_view name = e->d_name;
      if (name.starts_with(work) || name.starts_with(old)) stale.emplace_back(name);
    }
  }
  // Killed between the two renames of a swap by renames, an installation
  // left nothing at the bundle's path and the running bundle beside it: it
  // goes back before anything is removed.
  struct stat st {};
  // Anything but ENOENT leaves open whether a bundle is there, so nothing is moved in that case.
  if (::lstat(bundle.c_str(), &st) != 0 && errno == ENOENT) {
    for (auto it = stale.begin(); it != stale.end(); ++it) {
      const std::string path = paths::join(folder, *it);
      // An old bundle must still state its version to be put back; one that does not is left for
      // removal.
      if (!it->starts_with(oldPrefix(bundle)) || !bundleVersion(path)) continue;
      if (::rename(path.c_str(), bundle.c_str()) != 0) continue;
      // Flushed before the removals below, so that the restored name is on disk before other
      // copies go.
      syncDirectoryAfterRename(folder);
      // Taken off the list because the name no longer exists. The erase invalidates the iterator,
      // and one restored bundle is enough, so the loop ends.
      stale.erase(it);
      break;
    }
  }
  for (const std::string& name : stale) {
    const std::string path = paths::join(folder, name);
    // A failure is logged and the rest still removed; a later sweep finds the name again.
    if (Status removed = removeTree(path); !removed) {
      std::fprintf(stderr, "nolu: cannot remove %s: %s\n", path.c_str(), removed.message().c_str());
    }
  }
}

// The work directory of one installation, removed with everything in it.
class WorkDir {
 public:
  ~WorkDir() {
    // Nothing was made, or create() failed.
    if (path_.empty()) return;
    if (Status removed = removeTree(path_); !removed) {
      std::fprintf(stderr, "nolu: cannot remove %s: %s\n", path_.c_str(),
                   removed.message().c_str());
    }
  }

  Status create(const std::string& bundle) {
    // Beside the bundle, so that both normally lie on the same file system, which a rename needs.
    // mkdtemp writes the final name over the six X's, hence the writable buffer.
    std::string pattern = paths::join(paths::dir(bundle), workPrefix(bundle) + "XXXXXX");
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
  // A failed delta may have left files here, and extractArchive expects an empty directory.
  if (Status removed = removeTree(app); !removed) {
    return fail("cannot clear " + app + ": " + removed.message());
  }
  if (::mkdir(app.c_str(), 0755) != 0) return systemError("cannot write next to the app", errno);
  return {};
}

bool endsWithApp(const std::string& name) {
  constexpr std::string_view suffix = ".app";
  // The name needs something before the suffix, so ".app" alone does not count.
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
  // Anything beside the bundle, even a hidden file, makes the package invalid.
  if (names.size() != 1 || !endsWithApp(names.front())) return fail(kNoBundle);
  const std::string bundle = paths::join(app, names.front());
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link to a directory is refused.
  if (::lstat(bundle.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail(kNoBundle);
  auto stated = bundleVersion(bundle);
  if (!stated) return stated.error();
  // Compared as text, not by version order: "1.2" in the bundle does not match "1.2.0" in the
  // feed.
  if (*stated != version) {
    return fail("the update's bundle holds version " + *stated + ", not " + version);
  }
  return bundle;
}

// Whether renameat2 failed because this file system cannot exchange.
bool exchangeUnsupported(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

// Puts fresh in bundle's place by two renames, where the file system cannot
// exchange them; the old bundle comes back when the second fails. Between the
// two nothing is at the bundle's path.
Status swapByRenames(const std::string& fresh, const std::string& bundle) {
  // The prefix is what lets sweepLocked find and restore this copy if the process dies between the
  // renames.
  const std::string old =
      paths::join(paths::dir(bundle), oldPrefix(bundle) + std::to_string(::getpid()));
  if (::rename(bundle.c_str(), old.c_str()) != 0) {
    return systemError("cannot move the app aside", errno);
  }
  reached(Step::movedAside, old);
  // A forced failure sets errno as a real one would, so both go through the same recovery.
  const int moved = failMove.load() ? (errno = EIO, -1) : ::rename(fresh.c_str(), bundle.c_str());
  if (moved != 0) {
    // Saved now, because the rename back may overwrite errno.
    const int err = errno;
    // If this fails too, the old bundle keeps its temporary name, from which the next sweep can
    // bring it back.
    if (::rename(old.c_str(), bundle.c_str()) != 0) {
      std::fprintf(stderr, "nolu: cannot move %s back to %s: %s\n", old.c_str(), bundle.c_str(),
                   std::strerror(errno));
    }
    return systemError("cannot move the new app into place", err);
  }
  reached(Step::swapped, bundle);
  syncDirectoryAfterRename(paths::dir(bundle));
  reached(Step::published, paths::dir(bundle));
  // The new app is already in place, so a failure here is logged and the swap still counts as
  // done.
  if (Status removed = removeTree(old); !removed) {
    std::fprintf(stderr, "nolu: cannot remove %s: %s\n", old.c_str(), removed.message().c_str());
  }
  reached(Step::removed, old);
  return {};
}

// Puts fresh in bundle's place. Everything in fresh is flushed first, and it
// takes on the running bundle's permissions; then the two change places in
// one step, so that the bundle's path always names a whole bundle, and the
// folder is flushed before the old bundle (now at fresh's path) is removed.
Status swap(const std::string& fresh, const std::string& bundle) {
  struct stat running {};
  if (::lstat(bundle.c_str(), &running) != 0) {
    return systemError("cannot read the app's permissions", errno);
  }
  // The mask keeps the permission, set-id and sticky bits and drops the file type: 040755 becomes
  // 0755. Done ahead of the flush, so that the new mode is flushed too.
  if (::chmod(fresh.c_str(), running.st_mode & 07777) != 0) {
    return systemError("cannot give the new app the app's permissions", errno);
  }
  if (Status s = syncTree(fresh, [](const std::string& path) { reached(Step::flushed, path); });
      !s) {
    return fail("cannot flush the new app: " + s.message());
  }
  // syncTree covers the bundle itself; its name stands in the folder above, which needs its own
  // flush.
  if (Status s = syncDirectory(paths::dir(fresh)); !s) {
    return fail("cannot flush the new app: " + s.message());
  }
  reached(Step::flushed, paths::dir(fresh));
  if (noExchange.load()) return swapByRenames(fresh, bundle);
  // A forced failure skips the exchange altogether, and errno is then not read.
  if (failMove.load() ||
      ::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, bundle.c_str(), RENAME_EXCHANGE) != 0) {
    const int err = failMove.load() ? EIO : errno;
    // Nothing has moved yet when the exchange is refused, so the two renames start from the same
    // state.
    if (exchangeUnsupported(err)) return swapByRenames(fresh, bundle);
    return systemError("cannot move the new app into place", err);
  }
  reached(Step::swapped, bundle);
  syncDirectoryAfterRename(paths::dir(bundle));
  // The exchange changed an entry in each of the two folders, so both are flushed before the old
  // bundle is deleted.
  syncDirectoryAfterRename(paths::dir(fresh));
  reached(Step::published, paths::dir(bundle));
  // fresh now names the old bundle. Failing to remove it does not undo the update.
  if (Status removed = removeTree(fresh); !removed) {
    std::fprintf(stderr, "nolu: cannot remove the old app at %s: %s\n", fresh.c_str(),
                 removed.message().c_str());
  }
  reached(Step::removed, fresh);
  return {};
}

Status installFrom(const Descriptor& descriptor, const Feed& feed, const std::string& bundle,
                   const CancelToken& cancel, const Progress& progress,
                   const DeltaApplier& applyDelta) {
  // Decoded before anything is created, so a bad key leaves the disk untouched.
  auto key = decodePublicKey(descriptor.publicKey);
  if (!key) return key.error();
  struct stat st {};
  if (::lstat(bundle.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return fail("the running app is not at " + bundle);
  }
  InstallLock lock;
  auto locked = lock.take(paths::dir(bundle));
  if (!locked) return locked.error();
  if (!*locked) return fail(kInstallRunning);
  // Needs the lock: without it, the work folder of a running installation would be taken for a
  // leftover.
  sweepLocked(bundle);
  // Declared after the lock and so destroyed before it: the work folder is removed while other
  // installations are still kept away.
  WorkDir work;
  if (Status s = work.create(bundle); !s) return s;
  const std::string app = work / "app";
  const std::string agent = userAgent(descriptor);

  const Delta* delta = nullptr;
  for (const Delta& d : feed.deltas) {
    // The delta must start from exactly the running version, compared as text; the first match
    // wins.
    if (d.from == descriptor.version) {
      delta = &d;
      break;
    }
  }
  // An empty applyDelta turns deltas off, and the full package is used.
  if (delta && applyDelta) {
    const std::string file = work / "delta.tar.gz";
    // Gathers every failure of the delta way into one Result, so that any of them leads to the
    // full package instead of ending the installation.
    Result<std::string> built = [&]() -> Result<std::string> {
      if (Status s = freshAppDir(app); !s) return s.error();
      if (Status s = downloadPackage(delta->package, *key, file, agent, cancel, progress); !s) {
        return s.error();
      }
      if (Status s = applyDelta(file, bundle, app, cancel); !s) return s.error();
      return newBundle(app, feed.version);
    }();
    if (built) reached(Step::unpacked, *built);
    // The outcome of the swap is final: a failure here does not lead to a second try with the full
    // package.
    if (built) return swap(*built, bundle);
    // Otherwise a cancelled delta would be logged as failed and the full package attempted.
    if (cancel.cancelled()) return fail(kCancelled);
    std::fprintf(stderr, "nolu: the update's delta failed, using the full package: %s\n",
                 built.message().c_str());
    ::unlink(file.c_str());
  }

  // Clears what the delta attempt may have unpacked, which would count as a second entry in
  // newBundle.
  if (Status s = freshAppDir(app); !s) return s;
  const std::string package = work / "update.tar.gz";
  if (Status s = downloadPackage(feed.full, *key, package, agent, cancel, progress); !s) return s;
  if (Status s = extractArchive(package, app, cancel); !s) return s;
  auto fresh = newBundle(app, feed.version);
  if (!fresh) return fresh.error();
  reached(Step::unpacked, *fresh);
  // The last point at which this path can stop: swap takes no token and runs to its end once
  // started.
  if (cancel.cancelled()) return fail(kCancelled);
  return swap(*fresh, bundle);
}

}  // namespace

Result<std::string> bundleVersion(const std::string& bundle) {
  const Error missing = fail("the update's bundle does not state its version");
  // Each level is opened relative to the one above and without following links, so the version
  // comes from a file inside this very bundle.
  UniqueFd dir(::open(bundle.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return missing;
  UniqueFd contents(
      ::openat(dir.get(), "Contents", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!contents) return missing;
  // O_NONBLOCK keeps the open from waiting if the entry is a named pipe, which the file type test
  // below then refuses.
  UniqueFd file(
      ::openat(contents.get(), "version", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return missing;
  // One byte more than the 256 allowed: a full buffer means the file is too long.
  char buffer[257];
  const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
  if (n <= 0 || n == static_cast<ssize_t>(sizeof buffer)) return missing;
  std::string_view text(buffer, static_cast<std::size_t>(n));
  constexpr std::string_view kSpace = " \t\r\n";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return missing;
  // For " 1.4.2\n" the first kept index is 1 and the last 5, giving 5 characters.
  return std::string(text.substr(first, text.find_last_not_of(kSpace) - first + 1));
}

Result<std::optional<Release>> checkFeed(const Descriptor& descriptor, const CancelToken& cancel) {
  auto body = fetchText(feedUrl(descriptor), kMaxFeedBytes, userAgent(descriptor), cancel);
  if (!body) return prefixed(kCheckPrefix, body.error());
  auto feed = decodeFeed(*body);
  if (!feed) return prefixed(kCheckPrefix, feed.error());
  // An equal or older release is no error: the answer is an empty optional, so a feed cannot lead
  // to a downgrade here.
  if (compareVersions(feed->version, descriptor.version) <= 0) {
    return std::optional<Release>();
  }
  // The braces are evaluated from left to right, so the texts are copied before the last member
  // moves the feed away. Moving it earlier would leave them empty.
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

void sweep(const std::string& bundle) {
  InstallLock lock;
  auto locked = lock.take(paths::dir(bundle));
  // When the lock is taken or cannot be had, the leftovers stay for a later sweep or installation.
  if (locked && *locked) sweepLocked(bundle);
}

namespace install_testing {

void failMovingNewBundle(bool fail) { failMove.store(fail); }

// Leads swap to the two renames even where an exchange would work. Together with
// failMovingNewBundle it exercises putting the old bundle back.
void withoutExchange(bool without) { noExchange.store(without); }

// An empty function ends the watching, as reached() tests for it.
void watch(std::function<void(Step step, const std::string& path)> fn) {
  std::lock_guard lock(watchMu);
  watcher = std::move(fn);
}

}  // namespace install_testing

}  // namespace nolu::updates
