/*
 * Describes the running build to the updater and decides whether this installation may replace
 * itself. currentInstallation() gathers the facts, and updatesEnabled() judges them without
 * looking at the process itself; its disk access goes through the canWriteIn callback, so other
 * facts can be passed in.
 */
#include "updates/descriptor.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>

#include "base/paths.h"

#ifndef NOLU_VERSION
#error NOLU_VERSION must be defined by the build
#endif
#ifndef NOLU_UPDATE_URL
#define NOLU_UPDATE_URL ""
#endif
#ifndef NOLU_UPDATE_PUBLIC_KEY
#define NOLU_UPDATE_PUBLIC_KEY ""
#endif

namespace nolu::updates {

// Built on the first call and kept until the program ends, so callers may hold the reference.
const Descriptor& builtinDescriptor() {
  static const Descriptor descriptor{"Nolu", NOLU_VERSION, NOLU_UPDATE_URL, NOLU_UPDATE_PUBLIC_KEY};
  return descriptor;
}

bool configured(const Descriptor& descriptor) {
  return !descriptor.url.empty() && !descriptor.publicKey.empty();
}

std::string feedUrl(const Descriptor& descriptor) {
  // Trailing slashes go first, so a base ending in "//" still gets a single slash before the file
  // name.
  std::string url = descriptor.url;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url + "/" + kFeedFileName;
}

std::string userAgent(const Descriptor& descriptor) {
  return std::string("nolu-updater/") + NOLU_VERSION + " " + descriptor.name + "/" +
         descriptor.version;
}

bool releaseBuild() {
#ifdef NOLU_RELEASE_BUILD
  return true;
#else
  return false;
#endif
}

// "/opt/Nolu.app/Contents/MacOS/nolu" gives "/opt/Nolu.app". The test is on names alone; nothing
// is looked up on disk.
std::optional<std::string> bundleOfExecutable(std::string_view executable) {
  if (!paths::isAbsolute(executable)) return std::nullopt;
  const std::string exe = paths::clean(executable);
  const std::string macos = paths::dir(exe);
  const std::string contents = paths::dir(macos);
  const std::string bundle = paths::dir(contents);
  if (paths::base(exe) == "/" || paths::base(macos) != "MacOS" ||
      paths::base(contents) != "Contents") {
    return std::nullopt;
  }
  const std::string name = paths::base(bundle);
  constexpr std::string_view suffix = ".app";
  // The bundle's name is more than the suffix, and the bundle is not the root.
  if (bundle == "/" || name.size() <= suffix.size() ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return std::nullopt;
  }
  return bundle;
}

bool updatesEnabled(const InstallationFacts& facts) {
  if (!facts.configured || !facts.releaseBuild) return false;
  // The write test comes last because it touches the disk: it runs once everything else holds, on
  // the directory beside the bundle. An empty callback counts as not writable.
  const auto bundle = bundleOfExecutable(facts.executable);
  if (!bundle) return false;
  return facts.canWriteIn && facts.canWriteIn(paths::dir(*bundle));
}

bool canCreateTemporaryDirectoryIn(const std::string& dir) {
  // mkdtemp replaces the X's in place, so it needs a writable string of its own.
  std::string pattern = paths::join(dir, ".nolu-write-check-XXXXXX");
  char* made = ::mkdtemp(pattern.data());
  if (!made) return false;
  ::rmdir(made);
  return true;
}

InstallationFacts currentInstallation(const Descriptor& descriptor) {
  InstallationFacts facts;
  facts.configured = configured(descriptor);
  facts.releaseBuild = releaseBuild();
  // realpath allocates the result with malloc, hence free as the deleter. If it fails, executable
  // stays empty.
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath("/proc/self/exe", nullptr), &::free);
  if (resolved) facts.executable = resolved.get();
  facts.canWriteIn = canCreateTemporaryDirectoryIn;
  return facts;
}

}  // namespace nolu::updates
