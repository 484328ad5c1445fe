/*
 * Finds a request header's value by name, ignoring ASCII case.
 */
#include "shell/shell.h"

#include "base/utf8.h"

namespace nolu::shell {

std::optional<std::string> SchemeRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // Of duplicate headers, the first in the list wins.
    if (utf8::equalFoldAscii(key, name)) return value;
  }
  return std::nullopt;
}

}  // namespace nolu::shell
