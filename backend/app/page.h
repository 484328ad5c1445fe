// The built interface page, compiled into the executable.
#pragma once

#include <string>
#include <vector>

#include "shell/shell.h"

namespace nolu::page {

// The page's path of the third-party notices. The page carries those of its
// own npm packages; the build writes the whole file, with the libraries the
// program links, beside the program.
inline constexpr char kNoticesPath[] = "THIRD_PARTY_NOTICES.md";

// Every file of the page; generated at build time.
std::vector<shell::PageFile> files();

// A page source over those files ("" and "/" name index.html). Non-empty
// notices are served in place of the page's own.
shell::PageSource source(std::string notices = {});

// The whole notices beside the program at executable: in its bundle's
// Resources, or in the same folder as a build leaves it; "" when neither
// can be read.
std::string noticesBeside(const std::string& executable);

}  // namespace nolu::page
