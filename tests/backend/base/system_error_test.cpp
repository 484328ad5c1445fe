/*
 * Checks the Chinese text shown for errno values and that systemError sends the system's own
 * wording to stderr.
 */
#include "base/system_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace nolu {
namespace {

// Distinct codes may share a text, as EACCES and EPERM do, and an unlisted code keeps its number
// in the message.
TEST(SystemError, TheUserReadsTheCodeInChinese) {
  struct Case {
    int err;
    std::string text;
  } cases[] = {
      {ENOENT, "文件不存在"},  {EACCES, "没有权限"},
      {EPERM, "没有权限"},     {ENOSPC, "磁盘已满"},
      {EROFS, "只读文件系统"}, {EISDIR, "这是一个文件夹"},
      {EEXIST, "文件已存在"},  {ENAMETOOLONG, "文件名太长"},
      {EIO, "读写设备时出错"}, {12345, "系统错误（代码 12345）"},
  };
  for (const auto& c : cases) EXPECT_EQ(systemErrorText(c.err), c.text) << c.err;
}

TEST(SystemError, TheMessageIsChineseAndTheSystemsTextGoesToTheLog) {
  ::testing::internal::CaptureStderr();
  // Must run while stderr is captured, or the log below would be empty.
  const Error error = systemError(ENOSPC, "无法写入文档：");
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(error.message, "无法写入文档：磁盘已满");
  EXPECT_EQ(log, std::string("nolu: 无法写入文档：") + std::strerror(ENOSPC) + "\n");
}

}  // namespace
}  // namespace nolu
