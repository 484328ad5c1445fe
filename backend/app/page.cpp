#include "app/page.h"

#include <map>
#include <memory>

namespace nolu::page {

shell::PageSource source() {
  auto index = std::make_shared<std::map<std::string, shell::PageFile, std::less<>>>();
  for (const auto& f : files()) index->emplace(std::string(f.path), f);
  return [index](std::string_view path) -> const shell::PageFile* {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    if (path.empty()) path = "index.html";
    const auto it = index->find(path);
    return it == index->end() ? nullptr : &it->second;
  };
}

}  // namespace nolu::page
