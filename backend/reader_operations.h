// The one table of Reader operations bound to the script bridge. The C++
// dispatch (reader_bindings.cpp) and the page's generated bridge client
// (tools/bridge_client.cpp) are both made from it. Each entry is the
// operation's name; the page calls it as "Reader." + name.
#pragma once

#define NOLU_READER_OPERATIONS(X) \
  X(Current)                      \
  X(Open)                         \
  X(Reload)                       \
  X(OpenRelative)                 \
  X(SetDirty)                     \
  X(Reset)                        \
  X(OpenExternal)                 \
  X(Save)                         \
  X(ChooseResourceRoot)           \
  X(ResetResourceRoot)            \
  X(RecoveryKey)                  \
  X(SyncRecovery)                 \
  X(RecoveryDrafts)               \
  X(RestoreRecovery)              \
  X(DeleteRecovery)               \
  X(Recent)                       \
  X(OpenRecent)                   \
  X(RemoveRecent)                 \
  X(ClearRecent)
