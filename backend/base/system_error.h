// System errors as the user reads them: a short Chinese text chosen by the
// error code. The system's own text, in whatever language the C library
// speaks, goes only to the log.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace nolu {

// "文件不存在" for ENOENT, "没有权限" for EACCES…; a code without its own
// text reads "系统错误（代码 N）".
std::string systemErrorText(int err);

// An error of prefix followed by systemErrorText(err); logs the system's
// text with the prefix first.
Error systemError(int err, std::string_view prefix = {});

}  // namespace nolu
