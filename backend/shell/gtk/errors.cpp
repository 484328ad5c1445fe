/*
 * Maps a GLib error to an errno value by its domain and code, then has systemErrorText word that
 * number for the user. A code with no counterpart gives 0, which selects the caller's fallback
 * text instead. The error is only read, so the caller still owns it.
 */
#include "shell/gtk/errors.h"

#include <gio/gio.h>

#include <cerrno>
#include <cstdio>

#include "base/system_error.h"

namespace nolu::shell::gtk {

namespace {

// The error number a file or I/O error stands for; 0 for none.
int errorNumber(const GError* error) {
  // The two domains number their codes independently, so a code means nothing until its domain has
  // been checked.
  if (error->domain == G_FILE_ERROR) {
    switch (error->code) {
      case G_FILE_ERROR_NOENT:
        return ENOENT;
      case G_FILE_ERROR_ACCES:
      case G_FILE_ERROR_PERM:
        return EACCES;
      case G_FILE_ERROR_NOSPC:
        return ENOSPC;
      case G_FILE_ERROR_ROFS:
        return EROFS;
      case G_FILE_ERROR_EXIST:
        return EEXIST;
      case G_FILE_ERROR_ISDIR:
        return EISDIR;
      case G_FILE_ERROR_NOTDIR:
        return ENOTDIR;
      case G_FILE_ERROR_NAMETOOLONG:
        return ENAMETOOLONG;
      case G_FILE_ERROR_IO:
        return EIO;
      default:
        return 0;
    }
  }
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_NOT_FOUND:
        return ENOENT;
      case G_IO_ERROR_PERMISSION_DENIED:
        return EACCES;
      case G_IO_ERROR_NO_SPACE:
        return ENOSPC;
      case G_IO_ERROR_READ_ONLY:
        return EROFS;
      case G_IO_ERROR_EXISTS:
        return EEXIST;
      case G_IO_ERROR_IS_DIRECTORY:
        return EISDIR;
      case G_IO_ERROR_NOT_DIRECTORY:
        return ENOTDIR;
      case G_IO_ERROR_FILENAME_TOO_LONG:
        return ENAMETOOLONG;
      case G_IO_ERROR_TOO_MANY_LINKS:
        return ELOOP;
      case G_IO_ERROR_BUSY:
        return EBUSY;
      case G_IO_ERROR_TIMED_OUT:
        return ETIMEDOUT;
      default:
        return 0;
    }
  }
  return 0;
}

}  // namespace

std::string errorText(const GError* error, const std::string& otherwise) {
  if (!error) return otherwise;
  std::fprintf(stderr, "nolu: %s\n", error->message ? error->message : "");
  const int err = errorNumber(error);
  // G_IO_ERROR_NO_SPACE becomes ENOSPC and gets the system text. G_IO_ERROR_CANCELLED has no case,
  // becomes 0 and returns otherwise unchanged.
  return err ? systemErrorText(err) : otherwise;
}

}  // namespace nolu::shell::gtk
