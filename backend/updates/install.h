// Checking the feed for a newer release and replacing the running bundle
// with it. The update job (its window, schedule and stored choices) is built
// on these three calls: updatesEnabled (descriptor.h), checkFeed and install.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "updates/descriptor.h"
#include "updates/feed.h"
#include "updates/fetch.h"

namespace nolu::updates {

inline constexpr char kCheckPrefix[] = "checking for updates: ";
inline constexpr char kInstallPrefix[] = "installing the update: ";
inline constexpr char kNoBundle[] = "the update holds no app bundle";
inline constexpr char kInstallRunning[] = "another copy of the app is installing an update";
// Where a bundle states its own version: one line, the version text.
inline constexpr char kBundleVersionFile[] = "Contents/version";

// A release newer than the running version.
struct Release {
  std::string version;
  std::string notes;
  std::optional<std::string> date;
  Feed feed;  // everything installation needs
};

// Fetches and decodes the descriptor's feed; none when its version is not
// newer than the descriptor's. Errors carry kCheckPrefix, except a
// cancellation, which is kCancelled alone.
Result<std::optional<Release>> checkFeed(const Descriptor& descriptor, const CancelToken& cancel);

// Builds the new bundle in appDir from a downloaded delta package and the
// running bundle. No delta format is published yet; the update job passes
// none and deltas are not fetched.
using DeltaApplier =
    std::function<Status(const std::string& deltaFile, const std::string& runningBundle,
                         const std::string& appDir, const CancelToken& cancel)>;

// Replaces bundle (the running "<Name>.app" directory) with the feed's
// release. A work directory ".<Name>.app.update-<random>" beside the bundle
// holds the download and the unpacked bundle and is always removed. With
// applyDelta, a delta from the running version is tried first, falling back
// to the full package when it fails. The new bundle must state the feed's
// version in kBundleVersionFile.
//
// The installation holds a lock on the bundle's folder (another one fails
// with kInstallRunning), and first sweeps what interrupted ones left there
// (see sweep). Every file and folder of the new bundle is flushed to stable
// storage and the bundle takes on the running one's permissions; then the
// two change places in one rename (renameat2's exchange), so that the
// bundle's path always names a whole bundle, whenever the process dies. The
// folder is flushed before the old bundle is removed. Where the file system
// cannot exchange, the running bundle is renamed aside to
// ".<Name>.app.old-<pid>" and the new one moved to its path, and the old one
// put back when that fails. Errors carry kInstallPrefix, except a
// cancellation, which is kCancelled alone.
Status install(const Descriptor& descriptor, const Feed& feed, const std::string& bundle,
               const CancelToken& cancel, const Progress& progress,
               const DeltaApplier& applyDelta = {});

// Removes what interrupted installations left beside bundle: work folders
// ".<Name>.app.update-*" and old bundles ".<Name>.app.old-*", however deep.
// Where nothing is at bundle's path (a swap by two renames was cut short
// between them), an old bundle that states its version is put back first.
// Nothing is touched while an installation of the bundle runs.
void sweep(const std::string& bundle);

// The version a bundle states in kBundleVersionFile, read without following
// links, white space around it removed.
Result<std::string> bundleVersion(const std::string& bundle);

namespace install_testing {

// Makes every later swap fail when it moves the new bundle into place.
void failMovingNewBundle(bool fail);

// Makes every later swap use two renames, as where the file system cannot
// exchange.
void withoutExchange(bool without);

// The points an installation passes, in order, each with a path: the new
// bundle unpacked (its path); each of its files and folders flushed, then the
// folder holding it; the running bundle moved aside (two renames only; where
// to); the new bundle at the bundle's path; the bundle's folder flushed; the
// old bundle removed (where it was).
enum class Step { unpacked, flushed, movedAside, swapped, published, removed };

// Runs fn at each of them in every later installation; an empty fn removes it.
void watch(std::function<void(Step step, const std::string& path)> fn);

}  // namespace install_testing

}  // namespace nolu::updates
