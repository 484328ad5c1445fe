// Writing small files: after the rename the directory is flushed too, and a
// directory that cannot be flushed is logged while the write still succeeds.
#include "base/files.h"

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "document/save.h"
#include "fixtures.h"

namespace nolu {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;

TEST(FilesTest, SyncingADirectoryReportsTheSystemsOwnText) {
  TempDir tmp;
  const std::string file = tmp.write("file", "x");
  struct Case {
    const char* what;
    std::string dir;
    std::string message;  // empty when it succeeds
  } cases[] = {
      {"a directory", tmp.path(), ""},
      {"nothing there", tmp / "missing", "文件不存在"},
      {"a regular file", file, "路径中有一项不是文件夹"},
  };
  for (const auto& c : cases) {
    const Status synced = syncDirectory(c.dir);
    EXPECT_EQ(synced.ok(), c.message.empty()) << c.what;
    if (!synced.ok()) {
      EXPECT_EQ(synced.message(), c.message) << c.what;
    }
  }
}

// Clears the capabilities that let root read any directory from the calling
// thread alone, so the permission bits apply to it as to any user.
bool dropReadOverride() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
  return ::syscall(SYS_capset, &header, data) == 0;
}

struct Writer {
  const char* what;
  const char* file;
  const char* prefix;  // of the temporary file
  std::function<Status(const std::string& dir, const std::string& target)> write;
};

class DirectoryFlushTest : public ::testing::TestWithParam<Writer> {};

// A directory that may be written but not read (mode 0300) takes the new file
// by rename but cannot be opened to be flushed.
TEST_P(DirectoryFlushTest, ADirectoryThatCannotBeFlushedIsLoggedNotAFailure) {
  const Writer& w = GetParam();
  TempDir tmp;
  const std::string dir = tmp / "unreadable";
  const std::string target = tmp.write(std::string("unreadable/") + w.file, "old");
  ASSERT_EQ(::chmod(dir.c_str(), 0300), 0);

  bool dropped = false;
  std::optional<Status> written;
  ::testing::internal::CaptureStderr();
  std::thread([&] {
    dropped = dropReadOverride();
    if (dropped) written = w.write(dir, target);
  }).join();
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
  ASSERT_TRUE(dropped) << std::strerror(errno);

  ASSERT_TRUE(written);
  EXPECT_TRUE(written->ok()) << written->message();
  EXPECT_EQ(readFile(target), "new");
  for (const auto& e : fs::directory_iterator(dir)) {
    EXPECT_NE(e.path().filename().string().rfind(w.prefix, 0), 0u) << e.path();
  }
  // The system's own words stay in the log.
  EXPECT_EQ(log, std::string("nolu: ") + std::strerror(EACCES) + "\ndirectory flush: " + dir +
                     ": 没有权限\n");
}

INSTANTIATE_TEST_SUITE_P(
    Writers, DirectoryFlushTest,
    ::testing::Values(Writer{"atomic_write", "recent.json", ".recent-",
                             [](const std::string& dir, const std::string& target) {
                               return writeFileAtomically(dir, target, "new",
                                                          AtomicWrite(".recent-"));
                             }},
                      Writer{"save", "a.md", kSaveTempPrefix,
                             [](const std::string&, const std::string& target) {
                               return saveMarkdown(target, "new", std::nullopt, nullptr);
                             }}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace nolu
