#include "app/page.h"

#include <filesystem>
#include <map>
#include <memory>

#include "base/files.h"

namespace nolu::page {

namespace {
// The notices name every linked library with its copyright file: about a
// megabyte today.
constexpr std::size_t kNoticesLimit = 16 * 1024 * 1024;
}  // namespace

shell::PageSource source(std::string notices) {
  auto index = std::make_shared<std::map<std::string, shell::PageFile, std::less<>>>();
  for (const auto& f : files()) index->emplace(std::string(f.path), f);
  auto kept = std::make_shared<const std::string>(std::move(notices));
  if (!kept->empty()) {
    (*index)[kNoticesPath] = {kNoticesPath, "text/markdown; charset=utf-8", *kept};
  }
  return [index, kept](std::string_view path) -> const shell::PageFile* {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    if (path.empty()) path = "index.html";
    const auto it = index->find(path);
    return it == index->end() ? nullptr : &it->second;
  };
}

std::string noticesBeside(const std::string& executable) {
  const std::filesystem::path folder = std::filesystem::path(executable).parent_path();
  for (const auto& candidate :
       {folder / ".." / "Resources" / kNoticesPath, folder / kNoticesPath}) {
    // Only one of the two places holds them; the other is no error to log.
    std::error_code absent;
    if (!std::filesystem::exists(candidate, absent)) continue;
    if (auto text = readRegularFile(candidate.string(), kNoticesLimit); text && !text->empty()) {
      return std::move(text).value();
    }
  }
  return "";
}

}  // namespace nolu::page
