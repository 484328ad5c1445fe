#include "updates/state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/json.h"

namespace nolu {

namespace {

constexpr std::size_t kMaxStateBytes = 64 * 1024;

}  // namespace

UpdaterState readUpdaterState(const std::string& path) {
  UpdaterState state;
  auto bytes = readRegularFile(path, kMaxStateBytes);
  if (!bytes) return state;
  const auto value = nlohmann::json::parse(*bytes, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return state;
  if (auto it = value.find("automaticChecks"); it != value.end() && it->is_boolean()) {
    state.automaticChecks = it->get<bool>();
  }
  if (auto it = value.find("automaticDownloads"); it != value.end() && it->is_boolean()) {
    state.automaticDownloads = it->get<bool>();
  }
  if (auto it = value.find("skippedVersion"); it != value.end() && it->is_string()) {
    state.skippedVersion = it->get<std::string>();
  }
  if (auto it = value.find("lastCheck"); it != value.end() && it->is_string()) {
    state.lastCheck = parseRfc3339(it->get<std::string>());
  }
  return state;
}

std::string encodeUpdaterState(const UpdaterState& state) {
  json::Writer w;
  w.beginObject();
  if (state.automaticChecks) w.key("automaticChecks").boolean(*state.automaticChecks);
  if (state.automaticDownloads) w.key("automaticDownloads").boolean(true);
  if (!state.skippedVersion.empty()) w.key("skippedVersion").string(state.skippedVersion);
  if (state.lastCheck) w.key("lastCheck").string(formatRfc3339(*state.lastCheck));
  w.endObject();
  return w.take();
}

Status writeUpdaterState(const std::string& path, const UpdaterState& state) {
  const std::string tmp = path + ".tmp";
  const std::string bytes = encodeUpdaterState(state);
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return fail(tmp + ": " + std::strerror(errno));
  auto abandon = [&](int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail(tmp + ": " + std::strerror(err));
  };
  // The file is meant to be readable by others whatever the umask says.
  if (::fchmod(fd, 0644) != 0) return abandon(errno);
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return abandon(errno);
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return abandon(errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return fail(tmp + ": " + std::strerror(err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return fail(path + ": " + std::strerror(err));
  }
  return {};
}

}  // namespace nolu
