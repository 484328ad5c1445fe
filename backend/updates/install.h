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
// version in kBundleVersionFile. The running bundle is renamed aside, the new
// one moved to its path, and the old one put back when that fails. Errors
// carry kInstallPrefix, except a cancellation, which is kCancelled alone.
Status install(const Descriptor& descriptor, const Feed& feed, const std::string& bundle,
               const CancelToken& cancel, const Progress& progress,
               const DeltaApplier& applyDelta = {});

// The version a bundle states in kBundleVersionFile, read without following
// links, white space around it removed.
Result<std::string> bundleVersion(const std::string& bundle);

namespace install_testing {

// Makes every later swap fail when it moves the new bundle into place.
void failMovingNewBundle(bool fail);

}  // namespace install_testing

}  // namespace nolu::updates
