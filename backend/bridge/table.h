// The one table of what crosses the script bridge: the operations the page may
// call, with their parameter names, and the events the backend sends. The C++
// dispatch (bindings.cpp) and the page's generated client
// (tools/bridge_client.cpp) are both made from it, so the page can name
// nothing that the backend does not know.
#pragma once

#include <string_view>

// Reader operations, called by the page as "Reader." + name with the named
// arguments in order. A leading call context is filled by the shell, never
// sent by the page.
#define NOLU_READER_OPERATIONS(X)                \
  X(Current)                                     \
  X(Open)                                        \
  X(Reload)                                      \
  X(OpenRelative, "link")                        \
  X(OpenVisited, "path")                         \
  X(SetDirty, "dirty")                           \
  X(Reset, "afterSave")                          \
  X(OpenExternal, "url")                         \
  X(LinkedFile, "link")                          \
  X(OpenLinkedFile, "link")                      \
  X(PrintDocument)                               \
  X(RevealFile)                                  \
  X(ExportPDF, "name", "landscape")              \
  X(Save, "text", "revision", "saveAs")          \
  X(ChooseResourceRoot)                          \
  X(ResetResourceRoot)                           \
  X(RecoveryKey)                                 \
  X(ActiveDraft)                                 \
  X(SyncRecovery, "key", "name", "text", "keep") \
  X(RecoveryDrafts)                              \
  X(RestoreRecovery, "id")                       \
  X(DeleteRecovery, "id")                        \
  X(Recent)                                      \
  X(OpenRecent, "path")                          \
  X(RemoveRecent, "path")                        \
  X(ClearRecent)                                 \
  X(ShowWindow)                                  \
  X(BackgroundMode)                              \
  X(SetBackgroundMode, "enabled")                \
  X(TrayAvailable)                               \
  X(UpdateStatus)                                \
  X(CheckForUpdates)                             \
  X(SetAutomaticUpdatesCheck, "enabled")

// The window controls of the calling page's window, called as "Window." +
// name.
#define NOLU_WINDOW_OPERATIONS(X) \
  X(Minimize)                     \
  X(Maximize)                     \
  X(Unmaximize)                   \
  X(ToggleMaximize)               \
  X(IsMaximized)                  \
  X(ToggleFullScreen)             \
  X(Close)                        \
  X(SetColorScheme, "scheme")

// The events the backend sends to the main window's page: the constant's
// name and the event's name on the page.
#define NOLU_EVENTS(X)                     \
  X(DocumentChanged, "document-changed")   \
  X(Notice, "notice")                      \
  X(MenuCommand, "menu-command")           \
  X(TrayAvailability, "tray-availability") \
  X(SaveRequested, "save-requested")

namespace nolu::events {
#define NOLU_EVENT_CONSTANT(constant, name) inline constexpr std::string_view constant = name;
NOLU_EVENTS(NOLU_EVENT_CONSTANT)
#undef NOLU_EVENT_CONSTANT
}  // namespace nolu::events
