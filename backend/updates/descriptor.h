// The application descriptor's update settings, and whether this
// installation can replace itself with a newer bundle.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace nolu::updates {

// The feed document's file name on this platform, after the descriptor's URL.
inline constexpr char kFeedFileName[] = "update-linux-amd64.json";

struct Descriptor {
  std::string name;       // application name, "Nolu"
  std::string version;    // the running version
  std::string url;        // base URL of the update feed; empty: not configured
  std::string publicKey;  // Base64 Ed25519 key packages are signed with; empty: not configured
};

// The descriptor compiled into this program: the project's version, and the
// feed URL and public key the build was configured with (both empty unless
// the build sets NOLU_UPDATE_URL and NOLU_UPDATE_PUBLIC_KEY).
const Descriptor& builtinDescriptor();

// Both the feed URL and the public key are set.
bool configured(const Descriptor& descriptor);

// descriptor.url followed by "/" and the platform's feed file name.
std::string feedUrl(const Descriptor& descriptor);

// The User-Agent of every update request: the update client and its version,
// a space, then the application's name and version.
std::string userAgent(const Descriptor& descriptor);

// Whether this is a release build; development builds never update themselves.
bool releaseBuild();

// The bundle that holds executable (a path with links resolved): the
// directory three levels up, when its name ends in ".app" and the levels
// between are "Contents" and "MacOS"; none otherwise.
std::optional<std::string> bundleOfExecutable(std::string_view executable);

// What decides whether updates are enabled, gathered by the caller.
struct InstallationFacts {
  bool configured = false;
  bool releaseBuild = false;
  // The running executable with symbolic links resolved.
  std::string executable;
  // Whether a temporary directory can be created (and removed) in dir.
  std::function<bool(const std::string& dir)> canWriteIn;
};

// Enabled when configured, a release build, the executable lies inside a
// bundle, and the directory that holds the bundle is writable.
bool updatesEnabled(const InstallationFacts& facts);

// The facts of this process: the builtin descriptor's settings, this build,
// /proc/self/exe resolved, and a real temporary directory beside the bundle.
InstallationFacts currentInstallation(const Descriptor& descriptor);

// Creates a temporary directory in dir and removes it at once.
bool canCreateTemporaryDirectoryIn(const std::string& dir);

}  // namespace nolu::updates
