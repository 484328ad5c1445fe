/*
 * Both the containment test and the asset base URL start from a path made relative to the root;
 * the URL then takes that path one escaped segment at a time.
 */
#include "assets/resources.h"

#include "base/paths.h"

namespace nolu {

bool insideRoot(std::string_view root, std::string_view path) {
  const auto rel = paths::relative(root, path);
  if (!rel) return false;
  if (*rel == ".") return true;
  return paths::isLocal(*rel);
}

std::string escapePathSegment(std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(segment.size());
  for (const char ch : segment) {
    // A plain char may be signed, and a negative value would index kHex out of bounds below.
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~' || c == '$' || c == '&' ||
                      c == '+' || c == ':' || c == '=' || c == '@';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      // A UTF-8 "é" (C3 A9) becomes "%C3%A9", one escape per byte.
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  return out;
}

std::string assetBase(std::string_view root, std::string_view documentPath,
                      std::string_view token) {
  std::string url = "localasset://localhost/";
  url += token;
  const auto rel = paths::relative(root, paths::dir(documentPath));
  if (rel && *rel != ".") {
    std::string_view rest(*rel);
    std::size_t i = 0;
    // Splitting comes before escaping, which would turn "/" into "%2F"; "img/a b" adds
    // "/img/a%20b".
    while (i <= rest.size()) {
      std::size_t j = rest.find('/', i);
      if (j == std::string_view::npos) j = rest.size();
      url += '/';
      url += escapePathSegment(rest.substr(i, j - i));
      i = j + 1;
    }
  }
  // Without the final slash, URL resolution would replace the last directory.
  url += '/';
  return url;
}

}  // namespace nolu
