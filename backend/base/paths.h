// Lexical path helpers (no file system access), with the meanings of the
// usual clean, dir, base, join and relative operations on "/"-separated paths.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nolu::paths {

// Removes "." elements, repeated and trailing slashes, and ".." elements with
// the element before them; "" becomes ".".
std::string clean(std::string_view path);
std::string dir(std::string_view path);
std::string base(std::string_view path);
std::string join(std::string_view a, std::string_view b);
bool isAbsolute(std::string_view path);
// The path of target relative to basePath, lexically; none when it cannot be
// formed (one absolute and one relative path).
std::optional<std::string> relative(std::string_view basePath, std::string_view target);
// Not empty, not absolute, and after cleaning neither ".." nor below "../".
bool isLocal(std::string_view path);

}  // namespace nolu::paths
