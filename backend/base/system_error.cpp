/*
 * Maps errno values to fixed Chinese texts and builds errors from them. systemError first writes a
 * line to stderr with the C library's wording, then returns the prefix joined to the mapped text.
 * Codes that call for the same wording share one text, and the fallback keeps the number so that
 * an unmapped code can still be identified.
 */
#include "base/system_error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace nolu {

std::string systemErrorText(int err) {
  switch (err) {
    case ENOENT:
      return "文件不存在";
    case EACCES:
    case EPERM:
      return "没有权限";
    case ENOSPC:
      return "磁盘已满";
    case EDQUOT:
      return "超出磁盘配额";
    case EROFS:
      return "只读文件系统";
    case EEXIST:
      return "文件已存在";
    case EISDIR:
      return "这是一个文件夹";
    case ENOTDIR:
      return "路径中有一项不是文件夹";
    case ENAMETOOLONG:
      return "文件名太长";
    case ELOOP:
      return "符号链接层数过多";
    case EMFILE:
    case ENFILE:
      return "打开的文件太多";
    case ENOMEM:
      return "内存不足";
    case EIO:
      return "读写设备时出错";
    case EBUSY:
    case ETXTBSY:
      return "文件正被占用";
    case EXDEV:
      return "不能跨文件系统移动";
    case EINVAL:
      return "参数无效";
    case EFBIG:
      return "文件太大";
    case ENOTEMPTY:
      return "文件夹不是空的";
    case ENODEV:
    case ENXIO:
      return "设备不存在";
    case ETIMEDOUT:
      return "操作超时";
    case ENOTSUP:
      return "不支持此操作";
    case EAGAIN:
      return "资源暂时不可用，请稍后重试";
    case EINTR:
      return "操作被中断";
    default:
      return "系统错误（代码 " + std::to_string(err) + "）";
  }
}

Error systemError(int err, std::string_view prefix) {
  // The precision bounds the print because a string_view need not end in NUL.
  std::fprintf(stderr, "nolu: %.*s%s\n", static_cast<int>(prefix.size()), prefix.data(),
               std::strerror(err));
  return fail(std::string(prefix) + systemErrorText(err));
}

}  // namespace nolu
