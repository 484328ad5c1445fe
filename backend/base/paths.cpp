/*
 * Computes on path text alone, so a ".." is resolved without regard to symbolic links. clean()
 * carries most of the work: dir, join, relative and isLocal pass paths through it and then rely on
 * its form, in which ".." parts remain only at the front of a relative path.
 */
#include "base/paths.h"

#include <vector>

namespace nolu::paths {

std::string clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  // With "<=", a trailing slash yields one last empty part, which is skipped like those from
  // doubled slashes.
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view part = path.substr(i, j - i);
    if (part.empty() || part == ".") {
      // skip
    } else if (part == "..") {
      // A ".." that has nothing to cancel is kept in a relative path and dropped at the root:
      // "a/../../b" gives "../b", "/../b" gives "/b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string dir(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The slash is kept so that "/a" yields "/" and not "."; a trailing slash counts, so "a/b/"
  // yields "a/b".
  return clean(path.substr(0, slash + 1));
}

std::string base(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// An absolute b does not replace a: "a" and "/b" give "a/b".
std::string join(std::string_view a, std::string_view b) {
  if (a.empty()) return b.empty() ? "" : clean(b);
  if (b.empty()) return clean(a);
  std::string s(a);
  s += '/';
  s += b;
  return clean(s);
}

bool isAbsolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

// From "/a/b" to "/a/c/d" one part is shared, so one ".." climbs out of "b" and the result is
// "../c/d".
std::optional<std::string> relative(std::string_view basePath, std::string_view target) {
  const std::string b = clean(basePath);
  const std::string t = clean(target);
  if (b == t) return ".";
  if (isAbsolute(b) != isAbsolute(t)) return std::nullopt;
  // The parts are views into the string passed in, so b and t must outlive them.
  auto split = [](const std::string& p) {
    std::vector<std::string_view> parts;
    std::string_view s(p);
    if (s == "." || s == "/") return parts;
    if (!s.empty() && s.front() == '/') s.remove_prefix(1);
    std::size_t i = 0;
    while (i <= s.size()) {
      std::size_t j = s.find('/', i);
      if (j == std::string_view::npos) j = s.size();
      parts.push_back(s.substr(i, j - i));
      i = j + 1;
    }
    return parts;
  };
  const auto bp = split(b);
  const auto tp = split(t);
  std::size_t common = 0;
  while (common < bp.size() && common < tp.size() && bp[common] == tp[common]) ++common;
  // A relative base that climbs with ".." past what it shares cannot be undone.
  for (std::size_t k = common; k < bp.size(); ++k) {
    if (bp[k] == "..") return std::nullopt;
  }
  std::string out;
  for (std::size_t k = common; k < bp.size(); ++k) {
    if (!out.empty()) out += '/';
    out += "..";
  }
  for (std::size_t k = common; k < tp.size(); ++k) {
    if (!out.empty()) out += '/';
    out += tp[k];
  }
  return out.empty() ? "." : out;
}

bool isLocal(std::string_view path) {
  if (path.empty() || isAbsolute(path)) return false;
  const std::string c = clean(path);
  // After cleaning, a climb out can only stand at the front. The slash in "../" keeps a name such
  // as "..x" local.
  return c != ".." && c.rfind("../", 0) != 0;
}

}  // namespace nolu::paths
