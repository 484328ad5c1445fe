// The desktop's services: default handlers for URLs, the file manager and the
// system's recent-documents list. Main thread only.
#pragma once

#include <string>

#include "shell/shell.h"

namespace nolu::shell::gtk {

inline constexpr const char* kRecentApplicationName = "Nolu";

Status launchDefaultForUri(const std::string& uri);
// Opens a local file in the default application for the type its name gives.
Status launchDefaultForFile(const std::string& path);
// Asks the file manager to show the item, else opens its folder.
void revealInFileManager(const std::string& path);
void addToRecentDocuments(const std::string& path);
// Removes the entries only this application registered; the first entry that
// could not be removed is reported after the others were tried.
Status clearOwnRecentDocuments();

}  // namespace nolu::shell::gtk
