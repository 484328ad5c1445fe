/*
 * Loads and saves one on/off setting as a small JSON object, with a read that falls back to on and
 * fails on malformed content.
 */
#include "stores/preferences.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/files.h"
#include "base/utf8.h"

namespace nolu {

namespace {

constexpr std::size_t kMaxPreferencesBytes = 64 * 1024;

}  // namespace

Result<bool> readPreferences(const std::string& path) {
  std::error_code ec;
  // The link itself is checked, so a dangling one goes on to the read instead of counting as
  // missing.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return true;
  auto bytes = readRegularFile(path, kMaxPreferencesBytes);
  if (!bytes) return fail("无法读取偏好设置 " + path + "：" + bytes.message());
  const auto value = nlohmann::json::parse(*bytes, nullptr, false);
  if (value.is_discarded() || !value.is_object()) {
    return fail("偏好设置 " + path + " 不是有效的 JSON 对象");
  }
  bool background = true;
  // Keys come in byte order, so among several spellings the last non-null one wins:
  // {"background":false,"Background":true} gives false, whichever order the file has them in.
  for (const auto& [key, item] : value.items()) {
    if (!utf8::equalFoldAscii(key, "background") || item.is_null()) continue;
    if (!item.is_boolean()) return fail("偏好设置 " + path + " 中的 background 不是 true 或 false");
    background = item.get<bool>();
  }
  return background;
}

Status writePreferences(const std::string& path, bool background) {
  const std::string dir = std::filesystem::path(path).parent_path().string();
  return writeFileAtomically(dir, path,
                             background ? R"({"background":true})" : R"({"background":false})",
                             AtomicWrite(".preferences-"));
}

}  // namespace nolu
