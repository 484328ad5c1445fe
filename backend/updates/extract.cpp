/*
 * Unpacks a gzip-compressed tar archive into an existing directory and stops at the first entry it
 * does not accept. extractFrom() reads the headers in order and hands each to one Extractor, which
 * checks the name and type, opens the parent directories one by one from the root descriptor, and
 * then makes the directory, file or link. Link targets are checked when the link is made and once
 * more after the last entry, since later entries can change where they lead. Nothing is undone on
 * failure: entries already written stay in the destination.
 */
#include "updates/extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/confined_dir.h"
#include "base/system_error.h"

namespace nolu::updates {
namespace {

// Symbolic links are followed at most this many times while checking a target.
constexpr int kMaxLinkHops = 40;

using Components = std::vector<std::string>;

Error invalidPath(std::string_view name) {
  return fail("invalid path in update archive: " + quoteName(name));
}
Error linkOutside(std::string_view name) {
  return fail("update archive link " + quoteName(name) + " points outside the app");
}
Error unsupported(std::string_view name) {
  return fail("unsupported entry in update archive: " + quoteName(name));
}
Error throughLink(std::string_view name) {
  return fail("update archive entry " + quoteName(name) + " passes through a link");
}
Error exists(std::string_view name) {
  return fail("update archive entry " + quoteName(name) + " already exists");
}
// Quotes the first 64 bytes only, to keep the message short.
Error tooLong(std::string_view name) {
  return fail("update archive entry name is too long: " + quoteName(name.substr(0, 64)) + "…");
}
Error tooDeep(std::string_view name) {
  return fail("update archive entry " + quoteName(name) + " is nested too deeply");
}
Error writing(std::string_view name, int err) {
  return systemError(err, "extracting " + quoteName(name) + ": ");
}

// Splits a relative path into its elements, dropping empty and "." ones.
// Answers none for an absolute path or one with a ".." element.
std::optional<Components> split(std::string_view path) {
  // "./a//b/" gives "a" and "b". A path of "." alone gives an empty list, which entry() refuses as
  // well.
  if (path.empty() || path.front() == '/') return std::nullopt;
  Components out;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view element = path.substr(0, slash);
    if (element == "..") return std::nullopt;
    if (!element.empty() && element != ".") out.emplace_back(element);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// Joins the first count elements, for a path relative to the root or for naming a parent in an
// error.
std::string joined(const Components& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

// Opens the directory name in dir without following a link.
int openDirectory(int dir, const std::string& name) {
  return ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Opens (creating where missing, 0755) each directory of parts but the last,
// starting at root.
Result<UniqueFd> openParent(int root, const Components& parts, std::string_view name) {
  // A duplicate, because dir is closed and replaced at each level while the caller's root must
  // stay open.
  UniqueFd dir(::dup(root));
  if (!dir) return writing(name, errno);
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    // Looks at the element itself, not at what it links to, so that a link, a file in the way and
    // a missing directory each get their own answer.
    struct stat st {};
    if (::fstatat(dir.get(), parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return writing(name, errno);
      if (::mkdirat(dir.get(), parts[i].c_str(), 0755) != 0) return writing(name, errno);
      UniqueFd made(openDirectory(dir.get(), parts[i]));
      // mkdirat's mode is cut by the umask; fchmod sets exactly 0755.
      if (!made || ::fchmod(made.get(), 0755) != 0) return writing(name, errno);
      dir = std::move(made);
      continue;
    }
    if (S_ISLNK(st.st_mode)) return throughLink(name);
    // Names the element in the way: for "a/b/c" where "a/b" is a file, the error is about "a/b".
    if (!S_ISDIR(st.st_mode)) return exists(joined(parts, i + 1));
    UniqueFd next(openDirectory(dir.get(), parts[i]));
    if (!next) return errno == ELOOP ? throughLink(name) : writing(name, errno);
    dir = std::move(next);
  }
  return dir;
}

// Follows target from the directory at base (elements below the top) the
// way the kernel would, reading the links found on the way in root; false
// when it reaches the top directory or above, or loops.
bool staysInside(int root, Components base, std::string_view target) {
  // The next element is at the back, so a link's target can be pushed on top and walked before
  // what remains of the path around it.
  std::vector<std::string> pending;  // elements still to walk, last one first
  const auto push = [&](std::string_view t) -> bool {
    if (t.empty() || t.front() == '/') return false;
    std::vector<std::string> parts;
    while (true) {
      const auto slash = t.find('/');
      parts.emplace_back(t.substr(0, slash));
      if (slash == std::string_view::npos) break;
      t.remove_prefix(slash + 1);
    }
    pending.insert(pending.end(), parts.rbegin(), parts.rend());
    return true;
  };
  if (!push(target)) return false;
  int hops = 0;
  while (!pending.empty()) {
    const std::string element = std::move(pending.back());
    pending.pop_back();
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      // The first element of base is the top directory and may not be left. From
      // "Nolu.app/Contents", "../../x" drops "Contents", then fails here with one element left.
      if (base.size() <= 1) return false;
      base.pop_back();
      continue;
    }
    base.push_back(element);
    const std::string path = joined(base, base.size());
    struct stat st {};
    // A missing element is taken as a plain name for now; checkLinks() walks the target again when
    // all entries exist.
    if (::fstatat(root, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
      continue;
    }
    // Ends cycles such as two links pointing at each other: the 41st link followed is refused.
    if (++hops > kMaxLinkHops) return false;
    std::string next(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(root, path.c_str(), next.data(), next.size());
    // readlinkat cuts a long target without an error and adds no terminator, so a full buffer is
    // treated as a failure.
    if (n < 0 || static_cast<std::size_t>(n) >= next.size()) return false;
    next.resize(static_cast<std::size_t>(n));
    // A link's target starts from the directory that holds the link, so the link's own name comes
    // off first.
    base.pop_back();
    if (!push(next)) return false;
  }
  // Empty when a link beside the top directory points at ".", the extraction root itself.
  return !base.empty();
}

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

// Copies the message, which belongs to the archive, so call it before the archive is freed.
Error archiveError(archive* a) {
  const char* why = archive_error_string(a);
  return fail(std::string("cannot read update archive: ") + (why ? why : "unknown error"));
}

// Holds the state of one extraction: the byte total across all files and the links to check again.
// The archive, the root descriptor and the cancel token are borrowed and must outlive it.
class Extractor {
 public:
  Extractor(archive* a, int root, const CancelToken& cancel)
      : a_(a), root_(root), cancel_(cancel) {}

  Status entry(archive_entry* e) {
    const char* raw = archive_entry_pathname(e);
    // A null name becomes empty, which split() refuses.
    const std::string name = raw ? raw : "";
    if (name.size() > kMaxEntryNameBytes) return tooLong(name);
    const auto parts = split(name);
    if (!parts || parts->empty()) return invalidPath(name);
    if (parts->size() > kMaxEntryDepth) return tooDeep(name);
    // Comes before the type switch because a hard link entry can also report itself as a regular
    // file.
    if (archive_entry_hardlink(e)) return unsupported(name);
    switch (archive_entry_filetype(e)) {
      case AE_IFDIR:
        return directory(*parts, name);
      case AE_IFREG:
        return file(*parts, name, archive_entry_perm(e));
      case AE_IFLNK:
        return link(*parts, name, archive_entry_symlink(e));
      default:
        return unsupported(name);
    }
  }

  // Every link must still stay inside once all entries are in place: a later
  // entry may have turned an element of its target into another link.
  Status checkLinks() const {
    // Say "A/l" points to "d/../f" while "A/d" does not exist: the walk ends at "A/f" and passes.
    // If "A/d" is later made a link to ".", the same walk meets ".." at "A" and is refused here.
    for (const auto& [parts, name] : links_) {
      std::string target(PATH_MAX, '\0');
      const std::string path = joined(parts, parts.size());
      const ssize_t n = ::readlinkat(root_, path.c_str(), target.data(), target.size());
      if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return linkOutside(name);
      target.resize(static_cast<std::size_t>(n));
      if (!staysInside(root_, Components(parts.begin(), parts.end() - 1), target)) {
        return linkOutside(name);
      }
    }
    return {};
  }

 private:
  Status directory(const Components& parts, const std::string& name) {
    auto parent = openParent(root_, parts, name);
    if (!parent) return parent.error();
    const char* last = parts.back().c_str();
    // An existing directory is accepted, since archives may list it after its contents; a file or
    // link of that name is an error.
    if (::mkdirat(parent->get(), last, 0755) != 0) {
      if (errno != EEXIST) return writing(name, errno);
      struct stat st {};
      // A directory already made for an earlier entry inside it is fine.
      if (::fstatat(parent->get(), last, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
        return {};
      }
      return exists(name);
    }
    UniqueFd made(openDirectory(parent->get(), parts.back()));
    if (!made || ::fchmod(made.get(), 0755) != 0) return writing(name, errno);
    return {};
  }

  Status file(const Components& parts, const std::string& name, mode_t perm) {
    auto parent = openParent(root_, parts, name);
    if (!parent) return parent.error();
    // O_EXCL makes a repeated name fail instead of overwriting the earlier entry, and it does not
    // follow a link there either. The mode stays 0600 until the content is complete.
    UniqueFd out(::openat(parent->get(), parts.back().c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) return errno == EEXIST ? exists(name) : writing(name, errno);
    char buffer[64 * 1024];
    for (;;) {
      // Asked before each block of at most 64 KB, so that a large file can be interrupted too.
      if (cancel_.cancelled()) return fail(kCancelled);
      const la_ssize_t n = archive_read_data(a_, buffer, sizeof buffer);
      // Any negative result ends the extraction, warnings included, whereas a warning on a header
      // is let through.
      if (n < 0) return archiveError(a_);
      if (n == 0) break;
      // Counts the bytes really unpacked, over all files together, and tests the limit before the
      // block is written; sizes stated in headers are not used.
      total_ += n;
      if (total_ > kMaxExtractedBytes) return fail("the update archive is too large");
      for (la_ssize_t done = 0; done < n;) {
        const ssize_t w = ::write(out.get(), buffer + done, static_cast<std::size_t>(n - done));
        // write may take only part of the block: done moves on by what was taken, and an
        // interrupted call is repeated. A result of 0 is reported as EIO, since errno is not set
        // then.
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return writing(name, w < 0 ? errno : EIO);
        done += w;
      }
    }
    // The owner can always write; group and others never can, and set-id bits are dropped: 0444
    // becomes 0644, 0777 becomes 0755.
    if (::fchmod(out.get(), (perm | 0200) & 0755) != 0) return writing(name, errno);
    // Closed by hand because close can still report a write error. release() keeps the destructor
    // from closing the descriptor a second time.
    if (::close(out.release()) != 0) return writing(name, errno);
    return {};
  }

  Status link(const Components& parts, const std::string& name, const char* rawTarget) {
    const std::string target = rawTarget ? rawTarget : "";
    // The parents first: the target is then read from real directories only.
    auto parent = openParent(root_, parts, name);
    if (!parent) return parent.error();
    if (!staysInside(root_, Components(parts.begin(), parts.end() - 1), target)) {
      return linkOutside(name);
    }
    // symlinkat does not replace an existing name, so a repeated entry fails here.
    if (::symlinkat(target.c_str(), parent->get(), parts.back().c_str()) != 0) {
      return errno == EEXIST ? exists(name) : writing(name, errno);
    }
    // Only links really made are recorded, because checkLinks() reads each one back from disk.
    links_.emplace_back(parts, name);
    return {};
  }

  archive* a_;
  int root_;
  const CancelToken& cancel_;
  std::int64_t total_ = 0;
  std::vector<std::pair<Components, std::string>> links_;
};

}  // namespace

// Keeps names printable in messages: quotes and backslashes get a backslash, control bytes become
// hex, so a tab is written \x09. Bytes from 0x80 up pass unchanged, which leaves UTF-8 text
// readable.
std::string quoteName(std::string_view name) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char ch : name) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control bytes in the
    // comparison below.
    const auto b = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (b < 0x20 || b == 0x7f) {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

namespace {

// Unpacks the archive that open opens into dest.
Status extractFrom(const std::function<int(archive*)>& open, const std::string& dest,
                   const CancelToken& cancel) {
  // The destination must exist already and must not itself be a link.
  UniqueFd root(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root) return systemError(errno, "extracting the update: ");
  std::unique_ptr<archive, ArchiveDeleter> a(archive_read_new());
  if (!a) return fail("cannot read update archive: out of memory");
  // Only gzip and tar are enabled, so other compressions and archive formats are not recognised.
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (open(a.get()) != ARCHIVE_OK) return archiveError(a.get());
  Extractor extractor(a.get(), root.get(), cancel);
  for (bool first = true;; first = false) {
    if (cancel.cancelled()) return fail(kCancelled);
    archive_entry* e = nullptr;
    const int r = archive_read_next_header(a.get(), &e);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return archiveError(a.get());
    // libarchive also reads uncompressed input without being told to, so a plain tar gets this
    // far. The filter is known once the first header has been read, and one test covers the whole
    // archive.
    if (first && archive_filter_code(a.get(), 0) != ARCHIVE_FILTER_GZIP) {
      return fail("the update is not a gzip-compressed tar archive");
    }
    if (Status s = extractor.entry(e); !s) return s;
  }
  return extractor.checkLinks();
}

}  // namespace

// Reads the file in blocks of 64 KB instead of loading it whole.
Status extractArchive(const std::string& path, const std::string& dest, const CancelToken& cancel) {
  return extractFrom(
      [&](archive* a) { return archive_read_open_filename(a, path.c_str(), 64 * 1024); }, dest,
      cancel);
}

// The bytes are not copied here and must stay unchanged until the call returns; the archive
// reading them is freed before that.
Status extractArchiveFromMemory(std::string_view bytes, const std::string& dest,
                                const CancelToken& cancel) {
  return extractFrom(
      [&](archive* a) { return archive_read_open_memory(a, bytes.data(), bytes.size()); }, dest,
      cancel);
}

}  // namespace nolu::updates
