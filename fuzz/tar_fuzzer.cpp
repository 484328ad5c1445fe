// Update archives unpacked from memory into an empty folder. Whatever the
// bytes, successful or refused:
//   - nothing is made outside the folder;
//   - every link inside points to a place inside it;
//   - no file has a set-id or sticky bit or another's write bit;
//   - the folder and all it holds can be removed again.
//
// Input: one byte, then the archive. Where the byte is even, the rest is a
// tar stream that is compressed here first, so that mutations reach the
// entries rather than break the compression; where it is odd, the rest is
// handed over as it is.
#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>
#include <string>

#include "base/files.h"
#include "base/paths.h"
#include "support.h"
#include "updates/extract.h"

namespace {

namespace fs = std::filesystem;
constexpr char kTarget[] = "tar_fuzzer";

// Whether the link at path, read lexically from its folder, stays below root.
bool staysInside(const fs::path& root, const fs::path& link) {
  const fs::path target = fs::read_symlink(link);
  if (target.is_absolute()) return false;
  const fs::path resolved = (link.parent_path() / target).lexically_normal();
  const fs::path relative = resolved.lexically_relative(root);
  return !relative.empty() && *relative.begin() != "..";
}

// bytes in the gzip format, at the lowest level (the work is the unpacking).
std::string gzip(std::string_view bytes) {
  z_stream z{};
  // 16 above the window's bits: a gzip header and trailer.
  if (deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    fuzz::violation(kTarget, "cannot start compressing");
  }
  std::string out(deflateBound(&z, bytes.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) fuzz::violation(kTarget, "cannot compress");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path box = fs::path(fuzz::scratch()) / "box";
  const fs::path out = box / "out";
  fs::create_directories(out);
  const nolu::updates::CancelToken cancel;
  if (size == 0) return 0;
  const std::string_view rest = fuzz::asText(data + 1, size - 1);
  const std::string archive = data[0] % 2 == 0 ? gzip(rest) : std::string(rest);
  (void)nolu::updates::extractArchiveFromMemory(archive, out, cancel);

  for (const auto& e : fs::directory_iterator(box)) {
    if (e.path() != out) fuzz::violation(kTarget, "made outside: " + e.path().string());
  }
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(out, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) fuzz::violation(kTarget, "cannot walk what was unpacked: " + ec.message());
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0)
      fuzz::violation(kTarget, "vanished: " + it->path().string());
    if (S_ISLNK(st.st_mode)) {
      if (!staysInside(out, it->path()))
        fuzz::violation(kTarget, "a link out: " + it->path().string());
    } else if ((st.st_mode & 07777 & ~0755) != 0) {
      fuzz::violation(kTarget, "a mode past 0755: " + it->path().string());
    }
  }
  if (nolu::Status removed = nolu::removeTree(box); !removed) {
    fuzz::violation(kTarget, "cannot remove what was unpacked: " + removed.message());
  }
  return 0;
}
