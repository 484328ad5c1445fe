// The built interface page, compiled into the executable.
#pragma once

#include <vector>

#include "shell/shell.h"

namespace nolu::page {

// Every file of the page; generated at build time.
std::vector<shell::PageFile> files();

// A page source over those files ("" and "/" name index.html).
shell::PageSource source();

}  // namespace nolu::page
